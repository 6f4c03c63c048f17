#include "zevra/detectors/output_degradation_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view OutputDegradationDetector::name() const { return "output_degradation"; }
std::string_view OutputDegradationDetector::description() const {
  return "Detects declining output quality over time";
}

std::vector<sdk::DetectedIssue> OutputDegradationDetector::detect(std::string_view agent_id,
                                                                  std::span<const sdk::Json> observations) const {
  // The last four scores, oldest first.
  double last[4] = {};
  std::size_t n = 0;
  for (const sdk::Json& obs : observations) {
    if (auto score = detail::number_member(obs, "quality_score")) {
      last[0] = last[1];
      last[1] = last[2];
      last[2] = last[3];
      last[3] = *score;
      ++n;
    }
  }
  if (n < 4) return {};

  const double a = last[0], b = last[1], c = last[2], d = last[3];
  const double decline = (((b - a) + (c - b)) + (d - c)) / -3.0;
  if (!(decline > decline_threshold_)) return {};

  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(
      agent_id, sdk::IssueCategory::OutputDegradation{-decline, 3},
      decline > 2.0 * decline_threshold_ ? sdk::Severity::Error : sdk::Severity::Warning,
      detail::min_of(decline / decline_threshold_, 1.0),
      fmt::format("Output quality declining ({:.2f}/turn)", decline),
      fmt::format("Quality decline: {:.2f}/turn over 3 turns", decline), {"replace", "compact"}));
  return issues;
}

}  // namespace zevra::detectors
