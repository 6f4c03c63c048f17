/*
 * Answers every issue, whatever its category or severity, with a mild degradation; the issue's
 * confidence passes through unchanged and its description is quoted in the reasoning.
 */
#include "zevra/strategies/degrade_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> DegradeStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    return detail::answer(*this, sdk::Intervention::Degrade{sdk::DegradeLevel::Mild},
                          fmt::format("Degrading to reduce cost: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
