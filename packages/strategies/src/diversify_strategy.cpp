/*
 * Answers only variety-collapse issues, with a fixed instruction to switch approach; the issue's
 * description appears only in the reasoning, and its confidence passes through.
 */
#include "zevra/strategies/diversify_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> DiversifyStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    // Every other category declines, whatever the severity.
    if (!issue.category.is<sdk::IssueCategory::VarietyCollapse>()) return std::nullopt;
    sdk::Intervention::Diversify diversify{
        "Try a completely different approach. MVP-first → Risk-first → User-first"};
    return detail::answer(*this, std::move(diversify), fmt::format("Forcing diverse strategies: {}", issue.description),
                          issue.confidence);
  });
}

}  // namespace zevra::strategies
