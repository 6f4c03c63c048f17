#include "zevra/detectors/cost_anomaly_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view CostAnomalyDetector::name() const { return "cost_anomaly"; }
std::string_view CostAnomalyDetector::description() const { return "Detects cost spikes vs historical baseline"; }

std::vector<sdk::DetectedIssue> CostAnomalyDetector::detect(std::string_view agent_id,
                                                            std::span<const sdk::Json> observations) const {
  // Only the first five costs (the baseline) and the last one matter.
  double first[5] = {};
  std::size_t n = 0;
  double current = 0.0;
  for (const sdk::Json& obs : observations) {
    if (auto cost = detail::number_member(obs, "cost_per_turn")) {
      if (n < 5) first[n] = *cost;
      ++n;
      current = *cost;
    }
  }
  if (n < 5) return {};

  const double baseline = ((((first[0] + first[1]) + first[2]) + first[3]) + first[4]) / 5.0;
  if (!(baseline > 0.0) || !(current > baseline * spike_factor_)) return {};
  const double ratio = current / baseline;
  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(
      agent_id, sdk::IssueCategory::CostAnomaly{baseline, current, ratio},
      ratio > 5.0 ? sdk::Severity::Error : sdk::Severity::Warning,
      detail::min_of((ratio - 1.0) / spike_factor_, 1.0),
      fmt::format("Cost spike: ${:.4f} vs avg ${:.4f}", current, baseline), fmt::format("Cost {:.1f}x baseline", ratio),
      {"degrade", "escalate"}));
  return issues;
}

}  // namespace zevra::detectors
