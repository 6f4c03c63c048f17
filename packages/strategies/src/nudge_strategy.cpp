/*
 * Answers every issue with a gentle hint at 80% of its confidence. hint_for tailors the hint text
 * to loops, stale context and accuracy risks, and falls back to quoting the description for every
 * other category.
 */
#include "zevra/strategies/nudge_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

namespace {
// Each branch tests a distinct category alternative, so at most one matches; a stale-context hint
// names the path whatever its pressure.
std::string hint_for(const sdk::DetectedIssue& issue) {
  if (const auto* loop = issue.category.get_if<sdk::IssueCategory::Loop>()) {
    return fmt::format(
        "Note: You've called '{}' multiple times without progress. Consider trying a different approach or "
        "proceeding with what you've already found.",
        loop->tool);
  }
  if (const auto* stale = issue.category.get_if<sdk::IssueCategory::StaleContext>()) {
    return fmt::format(
        "Note: '{}' is already in your context. You don't need to re-read it. Proceed with the information you "
        "already have.",
        stale->path);
  }
  if (issue.category.is<sdk::IssueCategory::AccuracyRisk>()) {
    return "Note: You've generated code but haven't run the tests yet. Run the tests before proceeding to the next "
           "step.";
  }
  // Reached for every other category, such as goal drift or a secret leak.
  return fmt::format("Note: The harness detected: {}. Consider adjusting your approach.", issue.description);
}
}  // namespace

std::optional<sdk::StrategyResult> NudgeStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    return detail::answer(*this, sdk::Intervention::Nudge{hint_for(issue), issue.description},
                          fmt::format("Injecting gentle hint for issue: {}", issue.description),
                          issue.confidence * 0.8);
  });
}

}  // namespace zevra::strategies
