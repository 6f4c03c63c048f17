/*
 * Asks for human review, with a fresh random checkpoint id on each call, when an issue is Critical
 * or its confidence is at least 0.9.
 */
#include "zevra/strategies/pause_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> PauseStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    // A NaN confidence fails the >= 0.9 test and declines unless the issue is Critical.
    if (issue.severity != sdk::Severity::Critical && !(issue.confidence >= 0.9)) return std::nullopt;
    return detail::answer(*this, sdk::Intervention::Pause{issue.description, sdk::Uuid::new_v4()},
                          fmt::format("Pausing for human review: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
