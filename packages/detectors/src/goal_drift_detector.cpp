#include "zevra/detectors/goal_drift_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

namespace {
constexpr std::size_t kCutBytes = 50;
}

std::string_view GoalDriftDetector::name() const { return "goal_drift"; }
std::string_view GoalDriftDetector::description() const { return "Detects when agent diverges from original task"; }

std::vector<sdk::DetectedIssue> GoalDriftDetector::detect(std::string_view agent_id,
                                                          std::span<const sdk::Json> observations) const {
  if (observations.empty()) return {};
  auto task = detail::string_member(observations.front(), "original_task");
  auto output = detail::string_member(observations.back(), "current_output");
  if (!task || !output) return {};

  // Byte cuts: comparing them never needs a character boundary.
  double similarity = 0.3;
  if (!task->empty() && !output->empty() && task->substr(0, kCutBytes) == output->substr(0, kCutBytes))
    similarity = 1.0;
  if (!(similarity_threshold_ > similarity)) return {};

  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::GoalDrift{similarity}, sdk::Severity::Warning,
                                      1.0 - similarity,
                                      fmt::format("Agent drifted from goal (similarity: {:.0f}%)", similarity * 100.0),
                                      fmt::format("Task similarity dropped to {:.0f}%", similarity * 100.0),
                                      {"nudge", "interject"}));
  return issues;
}

}  // namespace zevra::detectors
