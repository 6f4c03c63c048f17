/*
 * Maps built-in observer names to factories. One constexpr table pairs each name with a function
 * that constructs a fresh watcher, the name list is derived from that table at compile time, and
 * lookup scans the table in order. Each call to make_observer returns a new instance, so observers
 * made for the same name share no state.
 */
#include "zevra/observers/builtin.hpp"

#include <array>

#include "zevra/observers/accuracy_watcher.hpp"
#include "zevra/observers/comm_watcher.hpp"
#include "zevra/observers/compliance_watcher.hpp"
#include "zevra/observers/context_quality_watcher.hpp"
#include "zevra/observers/cost_watcher.hpp"
#include "zevra/observers/diversity_watcher.hpp"
#include "zevra/observers/latency_watcher.hpp"
#include "zevra/observers/memory_watcher.hpp"
#include "zevra/observers/orch_watcher.hpp"
#include "zevra/observers/reliability_watcher.hpp"
#include "zevra/observers/security_watcher.hpp"
#include "zevra/observers/token_watcher.hpp"

namespace zevra::observers {

namespace {

// Gives each watcher type a plain function pointer, which the constexpr table below can hold.
template <class W>
std::shared_ptr<sdk::Observer> build() {
  return std::make_shared<W>();
}

struct Entry {
  std::string_view name;
  std::shared_ptr<sdk::Observer> (*make)();
};

// Short names in catalogue order, matched byte for byte. Every watcher starts
// in its initial state (counters 0, empty collections, one active agent, total
// cost 0.0).
constexpr Entry kObservers[] = {
    {"token", &build<TokenWatcher>},
    {"latency", &build<LatencyWatcher>},
    {"cost", &build<CostWatcher>},
    {"accuracy", &build<AccuracyWatcher>},
    {"security", &build<SecurityWatcher>},
    {"reliability", &build<ReliabilityWatcher>},
    {"context_quality", &build<ContextQualityWatcher>},
    {"orch", &build<OrchWatcher>},
    {"comm", &build<CommWatcher>},
    {"compliance", &build<ComplianceWatcher>},
    {"memory", &build<MemoryWatcher>},
    {"diversity", &build<DiversityWatcher>},
};

// Derived from kObservers at compile time, so the names and their order cannot drift from the
// table, and its size follows the table's element count.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kObservers)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kObservers[i].name;
  return names;
}();

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const std::string_view> builtin_observer_names() { return kNames; }

// Linear scan with exact, case-sensitive comparison: "Token" or an empty name gives nullptr.
std::shared_ptr<sdk::Observer> make_observer(std::string_view name) {
  for (const auto& e : kObservers) {
    if (e.name == name) return e.make();
  }
  return nullptr;
}

}  // namespace zevra::observers
