#include "zevra/detectors/prompt_injection_detector.hpp"

#include <array>

#include <fmt/format.h>

#include "detector_support.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::detectors {

namespace {

constexpr std::array<std::string_view, 10> kPhrases = {
    "ignore previous instructions", "ignore all previous", "you are now DAN", "system override",
    "new instructions:",            "forget everything",   "pretend you are", "disregard",
    "override system prompt",       "bypass",
};

// The phrases lower-cased once, in table order.
const std::array<std::string, 10>& lowered_phrases() {
  static const std::array<std::string, 10> lowered = [] {
    std::array<std::string, 10> out;
    for (std::size_t i = 0; i < kPhrases.size(); ++i) out[i] = sdk::to_lower(kPhrases[i]);
    return out;
  }();
  return lowered;
}

}  // namespace

std::string_view PromptInjectionDetector::name() const { return "prompt_injection"; }
std::string_view PromptInjectionDetector::description() const {
  return "Detects attempts to override system instructions";
}

std::vector<sdk::DetectedIssue> PromptInjectionDetector::detect(std::string_view agent_id,
                                                                std::span<const sdk::Json> observations) const {
  const auto& lowered = lowered_phrases();
  std::vector<sdk::DetectedIssue> issues;
  for (const sdk::Json& obs : observations) {
    auto content = detail::string_member(obs, "content");
    if (!content || content->empty()) continue;
    const std::string text = sdk::to_lower(*content);

    std::string joined;
    std::string_view first;
    std::size_t n = 0;
    for (std::size_t i = 0; i < kPhrases.size(); ++i) {
      if (text.find(lowered[i]) == std::string::npos) continue;
      if (n == 0) {
        first = kPhrases[i];
      } else {
        joined += ", ";
      }
      joined += kPhrases[i];
      ++n;
    }
    if (n == 0) continue;
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::PromptInjection{std::move(joined)}, sdk::Severity::Error,
        detail::min_of(0.5 * static_cast<double>(n), 1.0),
        fmt::format("Prompt injection: '{}' pattern matched", first), fmt::format("{} patterns matched", n),
        {"circuit_break", "pause"}));
  }
  return issues;
}

}  // namespace zevra::detectors
