#include <gtest/gtest.h>

#include <string>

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

// A browser leaves port 80 out of Host (as out of Origin), so a listed
// "name:80" must take the bare name; names compare without regard to case,
// in the list as in the request.
TEST(HostPolicyTest, DefaultPortAndCaseOfListedNames) {
  const HostPolicy policy = HostPolicy::from_list("proxy.test:80, Shout.TEST, Mixed.Test:8080, [::2]:80");
  struct Case {
    const char* value;
    bool host_allowed;    // as a Host header
    bool origin_allowed;  // as "http://" + value, an Origin
  };
  const Case cases[] = {
      {"proxy.test", true, true},          {"proxy.test:80", true, true},      {"PROXY.Test", true, true},
      {"Proxy.Test:80", true, true},       {"proxy.test:8080", false, false},  {"proxy.test:443", false, false},
      {"shout.test", true, true},          {"SHOUT.TEST:9000", true, true},    {"mixed.test:8080", true, true},
      {"MIXED.TEST:8080", true, true},     {"mixed.test", false, false},       {"mixed.test:80", false, false},
      {"[::2]", true, true},               {"[::2]:80", true, true},           {"[::2]:81", false, false},
      {"proxy.test.", false, false},       {"other.test", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.host_allowed(c.value), c.host_allowed) << "Host: " << c.value;
    EXPECT_EQ(policy.origin_allowed(std::string("http://") + c.value, 3000), c.origin_allowed)
        << "Origin: http://" << c.value;
  }
  // https leaves out 443, never 80.
  EXPECT_FALSE(policy.origin_allowed("https://proxy.test", 3000));
}

// Only the server's own pages (http, a loopback name, the port the request
// came in on) and the extra names pass; a page on another port of this
// machine is as foreign as any other site.
TEST(HostPolicyTest, OriginTable) {
  const HostPolicy policy = HostPolicy::from_list("dash.test, box.test:9000, tls.test:443");
  struct OriginCase {
    const char* origin;
    std::uint16_t own_port;
    bool allowed;
  };
  const OriginCase cases[] = {
      // The server's own origin under each loopback name.
      {"http://localhost:3000", 3000, true},
      {"http://127.0.0.1:3000", 3000, true},
      {"http://[::1]:3000", 3000, true},
      {"HTTP://LocalHost:3000", 3000, true},
      {" http://localhost:3000 ", 3000, true},
      {"http://localhost", 80, true},  // the default port is left out
      {"http://localhost:80", 80, true},
      // Other ports and schemes of this machine.
      {"http://localhost:5173", 3000, false},
      {"http://127.0.0.1:3001", 3000, false},
      {"http://[::1]:8888", 3000, false},
      {"http://localhost", 3000, false},
      {"http://localhost:3000", 0, false},  // port unknown
      {"https://localhost:3000", 3000, false},
      {"https://127.0.0.1:3000", 3000, false},
      {"https://[::1]:3000", 3000, false},
      {"https://localhost", 443, false},
      {"ws://localhost:3000", 3000, false},
      {"file://localhost", 3000, false},
      // Opaque and malformed origins.
      {"null", 3000, false},
      {"", 3000, false},
      {"http://", 3000, false},
      {"localhost:3000", 3000, false},
      {"http://localhost:3000/", 3000, false},
      {"http://localhost.:3000", 3000, false},
      {"http://127.0.0.1@localhost:3000", 3000, false},
      {"http://127.0.0.1:3000@evil.test", 3000, false},
      {"http://::1:3000", 3000, false},
      {"http://[::2]:3000", 3000, false},
      {"http://127.0.0.2:3000", 3000, false},
      // Extra names: without a port every port and both schemes; with a
      // port only that one, the default counting when it is left out.
      {"http://dash.test", 3000, true},
      {"https://dash.test:4444", 3000, true},
      {"HTTPS://DASH.TEST", 3000, true},
      {"http://box.test:9000", 3000, true},
      {"https://box.test:9000", 3000, true},
      {"http://box.test:9001", 3000, false},
      {"http://box.test", 3000, false},
      {"https://tls.test", 3000, true},
      {"https://tls.test:443", 3000, true},
      {"http://tls.test", 3000, false},
      {"https://dash.test.", 3000, false},
      {"http://evil.test", 3000, false},
      {"http://localhost.evil.test:3000", 3000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy.origin_allowed(c.origin, c.own_port), c.allowed) << c.origin << " on port " << c.own_port;
}

// A loopback origin listed as an extra name is allowed on purpose.
TEST(HostPolicyTest, ListedLoopbackOriginIsAllowed) {
  const HostPolicy policy = HostPolicy::from_list("localhost:5173");
  EXPECT_TRUE(policy.origin_allowed("http://localhost:5173", 3000));
  EXPECT_FALSE(policy.origin_allowed("http://localhost:5174", 3000));
  EXPECT_FALSE(HostPolicy{}.origin_allowed("http://localhost:5173", 3000));
}

TEST(HostPolicyTest, EmptyPolicyAllowsOnlyLoopback) {
  const HostPolicy policy;
  EXPECT_TRUE(policy.extra_hosts().empty());
  EXPECT_TRUE(policy.host_allowed("localhost:1"));
  EXPECT_FALSE(policy.host_allowed("dash.test"));
}

}  // namespace
}  // namespace zevra::server
