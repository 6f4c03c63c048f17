/*
 * Answers every issue with a forceful message that embeds the description, which is also stored as
 * the intervention's reason; confidence passes through unchanged.
 */
#include "zevra/strategies/interject_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> InterjectStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    // The description is a format argument, so braces inside it stay literal text.
    sdk::Intervention::Interject interject{
        fmt::format("STOP. The harness detected: {}. Change your approach immediately.", issue.description),
        issue.description};
    return detail::answer(*this, std::move(interject), fmt::format("Strong interjection for: {}", issue.description),
                          issue.confidence);
  });
}

}  // namespace zevra::strategies
