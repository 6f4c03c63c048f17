/*
 * Answers every issue with an escalation carrying a model name, the fixed 50000 value and the
 * description; the model comes from the issue only for model mismatches.
 */
#include "zevra/strategies/escalate_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

namespace {
constexpr std::string_view kDefaultModel = "claude-sonnet-4-6";
constexpr std::uint64_t kBudgetIncrease = 50000;
}  // namespace

std::optional<sdk::StrategyResult> EscalateStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    std::string model(kDefaultModel);
    // A ModelMismatch issue supplies its recommended model; every other category keeps the default
    // name above.
    if (const auto* mismatch = issue.category.get_if<sdk::IssueCategory::ModelMismatch>()) {
      model = mismatch->recommended;
    }
    sdk::Intervention::Escalate escalate{std::move(model), kBudgetIncrease, issue.description};
    return detail::answer(*this, std::move(escalate), fmt::format("Escalating resources for: {}", issue.description),
                          issue.confidence);
  });
}

}  // namespace zevra::strategies
