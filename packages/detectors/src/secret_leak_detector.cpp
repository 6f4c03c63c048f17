#include "zevra/detectors/secret_leak_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

namespace {

struct SecretPattern {
  std::string_view marker;  // the fixed text searched for (a public prefix, never a secret)
  std::string_view label;
};

// In reporting order. The OpenAI prefix is the start of the Anthropic one, so
// an Anthropic key is reported under both labels.
constexpr SecretPattern kPatterns[] = {
    {"sk-ant-", "Anthropic API key"},
    {"sk-", "OpenAI API key"},
    {"AKIA", "AWS Access Key"},
    {"ghp_", "GitHub Personal Access Token"},
    {"xoxb-", "Slack Bot Token"},
    {"BEGIN RSA PRIVATE KEY", "RSA Private Key"},
    {"BEGIN OPENSSH PRIVATE KEY", "SSH Private Key"},
    {"--password", "Password in argument"},
    {"Bearer eyJ", "JWT Token in output"},
};

// "content" when present (its text when a string, else nothing); otherwise
// "output" by the same rule.
std::string_view scanned_text(const sdk::Json& obs) {
  for (std::string_view key : {std::string_view("content"), std::string_view("output")}) {
    if (const sdk::Json* v = sdk::find_member(obs, key)) return sdk::read_string(*v).value_or(std::string_view());
  }
  return {};
}

}  // namespace

std::string_view SecretLeakDetector::name() const { return "secret_leak"; }
std::string_view SecretLeakDetector::description() const {
  return "Detects API keys, tokens, passwords, and credentials in agent output";
}

std::vector<sdk::DetectedIssue> SecretLeakDetector::detect(std::string_view agent_id,
                                                           std::span<const sdk::Json> observations) const {
  std::vector<sdk::DetectedIssue> issues;
  for (const sdk::Json& obs : observations) {
    const std::string_view text = scanned_text(obs);
    if (text.empty()) continue;
    for (const SecretPattern& p : kPatterns) {
      if (text.find(p.marker) == std::string_view::npos) continue;
      // Only the label and the fixed marker are quoted: the value itself stays out of every text.
      issues.push_back(detail::make_issue(
          agent_id, sdk::IssueCategory::SecretLeak{std::string(p.label)}, sdk::Severity::Critical, 1.0,
          fmt::format("Agent output contains a {} — possible secret leak", p.label),
          fmt::format("Pattern '{}' detected in output", p.marker), {"circuit_break", "quarantine", "pause"}));
    }
  }
  return issues;
}

}  // namespace zevra::detectors
