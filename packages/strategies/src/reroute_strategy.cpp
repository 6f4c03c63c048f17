/*
 * Answers every issue by rerouting to the fixed target verify, carrying the description as the
 * reason and passing confidence through unchanged.
 */
#include "zevra/strategies/reroute_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> RerouteStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    return detail::answer(*this, sdk::Intervention::Reroute{"verify", issue.description},
                          fmt::format("Rerouting agent: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
