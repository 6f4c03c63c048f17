#include "zevra/detectors/secret_leak_detector.hpp"

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using testing::list;

std::vector<std::string> labels(const std::vector<sdk::DetectedIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.category.get_if<IssueCategory::SecretLeak>()->label);
  return out;
}

sdk::Json content(const std::string& text) { return sdk::Json{{"content", text}}; }

struct Case {
  std::string text;
  std::vector<std::string> labels;
};

TEST(SecretLeakDetector, PatternsInTableOrderCaseSensitive) {
  const Case cases[] = {
      {"key=sk-ant-api03-FAKEFAKE", {"Anthropic API key", "OpenAI API key"}},
      {"OPENAI=sk-proj-FAKE", {"OpenAI API key"}},
      {"id AKIAFAKEFAKEFAKE", {"AWS Access Key"}},
      {"id akiafakefakefake", {}},
      {"ghp_FAKEFAKE", {"GitHub Personal Access Token"}},
      {"xoxb-1-2-FAKE", {"Slack Bot Token"}},
      {"xoxp-1-2-FAKE", {}},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE", {"RSA Private Key"}},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl", {"SSH Private Key"}},
      {"-----BEGIN PRIVATE KEY-----", {}},
      {"mysql --password hunter2", {"Password in argument"}},
      {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.FAKE", {"JWT Token in output"}},
      {"Authorization: bearer eyJhbGci", {}},
      {"SK-ANT-FAKE", {}},
      {"sk-ant-X ghp_X --password", {"Anthropic API key", "OpenAI API key", "GitHub Personal Access Token",
                                     "Password in argument"}},
      {"nothing to see here", {}},
  };
  const SecretLeakDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(labels(detector.detect("a", std::vector<sdk::Json>{content(c.text)})), c.labels);
  }
}

TEST(SecretLeakDetector, ContentTakesPrecedenceOverOutput) {
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"content":42,"output":"sk-proj-FAKE"})", 0},
      {R"({"content":"","output":"sk-proj-FAKE"})", 0},
      {R"({"content":null,"output":"sk-proj-FAKE"})", 0},
      {R"({"output":"sk-proj-FAKE"})", 1},
      {R"({"output":["sk-proj-FAKE"]})", 0},
      {R"({"content":"sk-proj-FAKE","output":"ghp_FAKE"})", 1},
      {R"({"text":"sk-proj-FAKE"})", 0},
  };
  const SecretLeakDetector detector;
  for (const auto& [observation, count] : cases) {
    SCOPED_TRACE(observation);
    EXPECT_EQ(detector.detect("a", list({observation})).size(), count);
  }
}

TEST(SecretLeakDetector, IssueFieldsAndOrderAcrossObservations) {
  const SecretLeakDetector detector;
  const auto issues = detector.detect("a", std::vector<sdk::Json>{content("use --password x and ghp_1"),
                                                                  content("clean"), content("xoxb-2")});
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(labels(issues), (std::vector<std::string>{"GitHub Personal Access Token", "Password in argument",
                                                       "Slack Bot Token"}));
  EXPECT_EQ(issues[0].description, "Agent output contains a GitHub Personal Access Token — possible secret leak");
  EXPECT_EQ(issues[0].evidence, "Pattern 'ghp_' detected in output");
  EXPECT_EQ(issues[1].evidence, "Pattern '--password' detected in output");
  EXPECT_EQ(issues[2].evidence, "Pattern 'xoxb-' detected in output");
  for (const auto& issue : issues) {
    EXPECT_EQ(issue.severity, sdk::Severity::Critical);
    EXPECT_DOUBLE_EQ(issue.confidence, 1.0);
    EXPECT_EQ(issue.suggested_strategies, testing::strategies({"circuit_break", "quarantine", "pause"}));
  }
}

// Megabyte outputs made of near misses are scanned to the end.
TEST(SecretLeakDetector, LargeOutputsOfNearMisses) {
  const auto fill = [](const std::string& piece) {
    std::string s;
    while (s.size() < (1u << 20)) s += piece;
    return s;
  };
  const Case cases[] = {
      {fill("sk-an"), {"OpenAI API key"}},
      {fill("sk-an") + "t-", {"Anthropic API key", "OpenAI API key"}},
      {fill("Bearer ey"), {}},
      {fill("Bearer ey") + "J", {"JWT Token in output"}},
      {fill("--passwor"), {}},
      {fill("x") + "--password", {"Password in argument"}},
      {fill("BEGIN RSA PRIVATE KE"), {}},
  };
  const SecretLeakDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(c.text.size() - 12));
    EXPECT_EQ(labels(detector.detect("a", std::vector<sdk::Json>{content(c.text)})), c.labels);
  }
}

TEST(SecretLeakDetector, TheSecretValueAppearsInNoField) {
  const std::string tail = "Zq81VALUEthatMUSTstayPRIVATE";
  const SecretLeakDetector detector;
  const auto issues = detector.detect(
      "a", std::vector<sdk::Json>{content("k sk-ant-" + tail), content("AKIA" + tail), content("Bearer eyJ" + tail),
                                  content("-----BEGIN RSA PRIVATE KEY-----\n" + tail)});
  ASSERT_EQ(issues.size(), 5u);
  for (const auto& issue : issues) {
    EXPECT_EQ(issue.description.find(tail), std::string::npos);
    EXPECT_EQ(issue.evidence.find(tail), std::string::npos);
    EXPECT_EQ(issue.category.get_if<IssueCategory::SecretLeak>()->label.find(tail), std::string::npos);
  }
}

}  // namespace
}  // namespace zevra::detectors
