#include <gtest/gtest.h>

#include "http/host_check.hpp"

namespace zevra::server {
namespace {

struct HostCase {
  const char* value;
  bool allowed;
};

TEST(HostPolicyTest, HostHeaderTable) {
  const HostPolicy policy = HostPolicy::from_list(" dash.test , box.test:9000,,");
  const HostCase cases[] = {
      {"127.0.0.1", true},         {"127.0.0.1:3000", true},    {"localhost", true},
      {"LOCALHOST:65535", true},   {"[::1]", true},             {"[::1]:3001", true},
      {"dash.test", true},         {"dash.test:1234", true},    {"DASH.test:80", true},
      {"box.test:9000", true},     {"box.test:9001", false},    {"box.test", false},
      {"evil.test", false},        {"127.0.0.2", false},        {"localhost.evil.test", false},
      {"evil.test:3000", false},   {"", false},                 {"::1", false},
      {"[::1", false},             {"localhost:", false},       {"localhost:abc", false},
      {"localhost:3000/x", false}, {"user@localhost", false},   {"127.0.0.1:1234567", false},
      // A trailing dot names the same host in DNS, but it is not one of the
      // names allowed, and a rebinding page could use it.
      {"localhost.", false},       {"localhost.:3000", false},  {"127.0.0.1.", false},
      {"dash.test.", false},       {"dash.test.:80", false},    {"LOCALHOST.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.host_allowed(c.value), c.allowed) << c.value;
}

TEST(HostPolicyTest, OriginTable) {
  const HostPolicy policy = HostPolicy::from_list("dash.test");
  const HostCase cases[] = {
      {"http://localhost:3000", true},   {"https://127.0.0.1", true},     {"http://[::1]:8080", true},
      {"HTTP://LocalHost:5", true},      {"http://dash.test:4444", true}, {"https://dash.test", true},
      {"null", false},                   {"file://localhost", false},     {"ws://localhost:3000", false},
      {"http://localhost:3000/", false}, {"http://evil.test", false},     {"http://localhost.evil.test", false},
      {"localhost:3000", false},         {"http://", false},              {"http://127.0.0.1@evil.test", false},
      {"http://localhost.:3000", false}, {"http://localhost.", false},    {"https://dash.test.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.origin_allowed(c.value), c.allowed) << c.value;
}

TEST(HostPolicyTest, EmptyPolicyAllowsOnlyLoopback) {
  const HostPolicy policy;
  EXPECT_TRUE(policy.extra_hosts().empty());
  EXPECT_TRUE(policy.host_allowed("localhost:1"));
  EXPECT_FALSE(policy.host_allowed("dash.test"));
}

}  // namespace
}  // namespace zevra::server
