/*
 * Answers only issues that are both Critical and in a data-exposure category (secret leak or
 * compliance gap), with an emergency stop; every other issue declines with nullopt.
 */
#include "zevra/strategies/circuit_break_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> CircuitBreakStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    // Both conditions must hold, so a Critical loop and an Error-level compliance gap both
    // decline.
    if (issue.severity != sdk::Severity::Critical || !detail::is_data_exposure(issue.category)) return std::nullopt;
    // Confidence is shown as a whole percent with halves going to the even neighbour: 0.996 reads
    // 100%, 0.125 reads 12%.
    sdk::Intervention::CircuitBreak stop{
        fmt::format("Critical issue detected: {} (confidence: {}%)", issue.description,
                    detail::whole_percent(issue.confidence))};
    return detail::answer(*this, std::move(stop),
                          fmt::format("Emergency stop triggered by {} severity {} issue", sdk::name_of(issue.severity),
                                      issue.description),
                          issue.confidence);
  });
}

}  // namespace zevra::strategies
