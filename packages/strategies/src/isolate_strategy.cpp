/*
 * Answers Error and Critical issues of any category with isolation, choosing the stricter level
 * for Critical; lower severities decline.
 */
#include "zevra/strategies/isolate_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

std::optional<sdk::StrategyResult> IsolateStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    if (!sdk::at_least_error(issue.severity)) return std::nullopt;
    // Critical maps to FullSandbox; Error, the only other severity that gets past the check above,
    // maps to ToolRestrict.
    const auto level = issue.severity == sdk::Severity::Critical ? sdk::IsolationLevel::FullSandbox
                                                                 : sdk::IsolationLevel::ToolRestrict;
    return detail::answer(*this, sdk::Intervention::Isolate{level, issue.description},
                          fmt::format("Isolating agent: {}", issue.description), issue.confidence);
  });
}

}  // namespace zevra::strategies
