/*
 * Turns stale-context issues into a compaction request and declines every other category. The
 * category's pressure picks a compression layer, and the strategy's own target_ratio_ is the goal
 * reported in both the intervention and the reasoning.
 */
#include "zevra/strategies/compact_strategy.hpp"

#include "strategy_support.hpp"

namespace zevra::strategies {

namespace {
// Strict thresholds, checked from the highest layer down.
sdk::CompressionLayer layer_for(double pressure) {
  // Examples: 0.96 gives Autocompact, 0.95 and 0.86 give Microcompact, 0.85 gives Snip, and 0.7 or
  // anything below it, NaN included, falls to Budget.
  if (pressure > 0.95) return sdk::CompressionLayer::Autocompact;
  if (pressure > 0.85) return sdk::CompressionLayer::Microcompact;
  if (pressure > 0.7) return sdk::CompressionLayer::Snip;
  return sdk::CompressionLayer::Budget;
}
}  // namespace

std::optional<sdk::StrategyResult> CompactStrategy::evaluate(const sdk::DetectedIssue& issue) const {
  return detail::guarded([&]() -> std::optional<sdk::StrategyResult> {
    const auto* stale = issue.category.get_if<sdk::IssueCategory::StaleContext>();
    if (stale == nullptr) return std::nullopt;
    const double pressure = stale->pressure;
    const auto layer = layer_for(pressure);
    return detail::answer(*this, sdk::Intervention::Compact{target_ratio_, layer},
                          fmt::format("Context pressure at {}%, applying {} compaction to reach {}%",
                                      detail::whole_percent(pressure), sdk::name_of(layer),
                                      detail::whole_percent(target_ratio_)),
                          issue.confidence);
  });
}

}  // namespace zevra::strategies
