/*
 * Keeps the one table of built-in strategies, pairing each name with a function that builds a
 * fresh instance. make_strategy scans the table for an exact name match and calls that entry's
 * builder, so every call yields a new object. builtin_strategy_names exposes the names in table
 * order, derived at compile time so they cannot drift from the table. Ties keep table order:
 * compact and diversify both have priority 20, and compact comes first.
 */
#include "zevra/strategies/builtin.hpp"

#include <array>

#include "zevra/strategies/circuit_break_strategy.hpp"
#include "zevra/strategies/compact_strategy.hpp"
#include "zevra/strategies/degrade_strategy.hpp"
#include "zevra/strategies/diversify_strategy.hpp"
#include "zevra/strategies/escalate_strategy.hpp"
#include "zevra/strategies/fork_strategy.hpp"
#include "zevra/strategies/interject_strategy.hpp"
#include "zevra/strategies/isolate_strategy.hpp"
#include "zevra/strategies/nudge_strategy.hpp"
#include "zevra/strategies/pause_strategy.hpp"
#include "zevra/strategies/quarantine_strategy.hpp"
#include "zevra/strategies/replace_strategy.hpp"
#include "zevra/strategies/reroute_strategy.hpp"
#include "zevra/strategies/rollback_strategy.hpp"

namespace zevra::strategies {

namespace {

/// The context ratio that the built-in compaction aims at.
constexpr double kCompactTargetRatio = 0.6;

// One builder per default-constructible strategy; it is a plain function so the table can hold its
// address.
template <class S>
std::shared_ptr<sdk::Strategy> build() {
  return std::make_shared<S>();
}

// Compact alone needs an argument, so it gets its own builder that passes the 0.6 target ratio.
std::shared_ptr<sdk::Strategy> build_compact() { return std::make_shared<CompactStrategy>(kCompactTargetRatio); }

struct Entry {
  std::string_view name;
  std::shared_ptr<sdk::Strategy> (*make)();
};

// Highest priority first; names matched byte for byte.
constexpr Entry kStrategies[] = {
    {names::circuit_break, &build<CircuitBreakStrategy>},
    {names::isolate, &build<IsolateStrategy>},
    {names::replace, &build<ReplaceStrategy>},
    {names::quarantine, &build<QuarantineStrategy>},
    {names::interject, &build<InterjectStrategy>},
    {names::pause, &build<PauseStrategy>},
    {names::rollback, &build<RollbackStrategy>},
    {names::escalate, &build<EscalateStrategy>},
    {names::reroute, &build<RerouteStrategy>},
    {names::compact, &build_compact},
    {names::diversify, &build<DiversifyStrategy>},
    {names::fork, &build<ForkStrategy>},
    {names::degrade, &build<DegradeStrategy>},
    {names::nudge, &build<NudgeStrategy>},
};

// Copies each entry's name in table order; the array's size follows the table, so adding an entry
// extends the list.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kStrategies)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kStrategies[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> builtin_strategy_names() { return kNames; }

std::shared_ptr<sdk::Strategy> make_strategy(std::string_view name) {
  for (const auto& e : kStrategies) {
    // Linear scan over the 14 entries. The first match wins, and an unknown or empty name falls
    // through to nullptr.
    if (e.name == name) return e.make();
  }
  return nullptr;
}

}  // namespace zevra::strategies
