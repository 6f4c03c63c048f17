#include "zevra/detectors/runaway_cost_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view RunawayCostDetector::name() const { return "runaway_cost"; }
std::string_view RunawayCostDetector::description() const { return "Detects accelerating cost (2nd derivative)"; }

std::vector<sdk::DetectedIssue> RunawayCostDetector::detect(std::string_view agent_id,
                                                            std::span<const sdk::Json> observations) const {
  std::vector<double> costs;
  for (const sdk::Json& obs : observations) {
    if (auto cost = detail::number_member(obs, "cost_per_turn")) costs.push_back(*cost);
  }
  if (costs.size() < 6) return {};

  std::vector<double> diffs;
  diffs.reserve(costs.size() - 1);
  for (std::size_t i = 0; i + 1 < costs.size(); ++i) diffs.push_back(costs[i + 1] - costs[i]);
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < diffs.size(); ++i) sum += diffs[i + 1] - diffs[i];
  const double acceleration = sum / static_cast<double>(diffs.size() - 1);
  if (!(acceleration > acceleration_threshold_)) return {};

  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(
      agent_id, sdk::IssueCategory::RunawayCost{acceleration},
      acceleration > 2.0 * acceleration_threshold_ ? sdk::Severity::Error : sdk::Severity::Warning,
      detail::min_of(acceleration / acceleration_threshold_, 1.0),
      fmt::format("Runaway cost: accelerating at ${:.4f}/turn²", acceleration),
      fmt::format("Cost acceleration: {:.4f}", acceleration), {"degrade", "circuit_break"}));
  return issues;
}

}  // namespace zevra::detectors
