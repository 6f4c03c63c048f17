/*
 * Quarantines output for secret-leak and compliance-gap issues at any severity, unlike the circuit
 * breaker, which also needs Critical; other categories decline, and confidence passes through.
 */
#include "zevra/strategies/quarantine_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> QuarantineStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    if (!detail::is_data_exposure(issue.category)) return std::nullopt;
    return detail::answer(*this, sdk::Intervention::Quarantine{issue.description},
                          fmt::format("Quarantining output: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
