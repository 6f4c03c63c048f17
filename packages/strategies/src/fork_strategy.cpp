/*
 * Answers every issue with a fork of count 2 labelled implement and verify, at 70% of the issue's
 * confidence, so 1.0 becomes 0.7.
 */
#include "zevra/strategies/fork_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> ForkStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    sdk::Intervention::Fork fork{2, {"implement", "verify"}};
    return detail::answer(*this, std::move(fork), fmt::format("Forking for parallel execution: {}", issue.description),
                          issue.confidence * 0.7);
  });
}

}  // namespace zevra::strategies
