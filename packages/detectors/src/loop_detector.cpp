#include "zevra/detectors/loop_detector.hpp"

#include <map>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view LoopDetector::name() const { return "loop"; }
std::string_view LoopDetector::description() const {
  return "Detects when an agent calls the same tool repeatedly without progress";
}

std::vector<sdk::DetectedIssue> LoopDetector::detect(std::string_view agent_id,
                                                     std::span<const sdk::Json> observations) const {
  // The whole list counts; the window only appears in the description.
  std::map<std::string_view, std::uint32_t, std::less<>> counts;
  for (const sdk::Json& obs : observations) {
    if (auto tool = detail::string_member(obs, "tool_name")) {
      std::uint32_t& c = counts[*tool];
      c = detail::increment_u32(c);
    }
  }

  std::vector<sdk::DetectedIssue> issues;
  const std::uint64_t twice = 2 * std::uint64_t{threshold_};
  for (const auto& [tool, count] : counts) {
    if (count < threshold_) continue;
    const sdk::Severity severity = count < twice ? sdk::Severity::Warning : sdk::Severity::Error;
    const double confidence = detail::min_of(static_cast<double>(count) / static_cast<double>(threshold_), 1.0);
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::Loop{std::string(tool), count, count}, severity, confidence,
        fmt::format("Agent called '{}' {} times in {} turns — possible loop", tool, count, window_),
        fmt::format("Tool '{}' called {} times, threshold={}", tool, count, threshold_),
        {"nudge", "interject", "replace"}));
  }
  return issues;
}

}  // namespace zevra::detectors
