/*
 * Answers every issue with a rollback to a freshly generated random checkpoint id, so two calls on
 * one issue give different ids; confidence passes through.
 */
#include "zevra/strategies/rollback_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> RollbackStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    return detail::answer(*this, sdk::Intervention::Rollback{sdk::Uuid::new_v4(), issue.description},
                          fmt::format("Rolling back: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
