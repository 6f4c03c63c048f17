/*
 * Answers every issue by replacing the agent with a fixed model, carrying the description as the
 * failure note, at 85% of the issue's confidence, so 1.0 becomes 0.85.
 */
#include "zevra/strategies/replace_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> ReplaceStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    // Plain concatenation: the texts only prefix the description.
    sdk::Intervention::Replace replace{"Previous agent failed: " + issue.description, std::string("claude-opus-4-8")};
    return detail::answer(*this, std::move(replace), "Replacing failed agent: " + issue.description,
                          issue.confidence * 0.85);
  });
}

}  // namespace zevra::strategies
