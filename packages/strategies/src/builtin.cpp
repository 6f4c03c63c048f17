#include "zevra/strategies/builtin.hpp"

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

template <class S>
std::shared_ptr<sdk::Strategy> build() {
  return std::make_shared<S>();
}

std::shared_ptr<sdk::Strategy> build_compact() { return std::make_shared<CompactStrategy>(kCompactTargetRatio); }

struct Entry {
  std::string_view name;
  std::shared_ptr<sdk::Strategy> (*make)();
};

// Names matched byte for byte.
constexpr Entry kStrategies[] = {
    {"circuit_break", &build<CircuitBreakStrategy>},
    {"isolate", &build<IsolateStrategy>},
    {"replace", &build<ReplaceStrategy>},
    {"quarantine", &build<QuarantineStrategy>},
    {"interject", &build<InterjectStrategy>},
    {"pause", &build<PauseStrategy>},
    {"rollback", &build<RollbackStrategy>},
    {"escalate", &build<EscalateStrategy>},
    {"reroute", &build<RerouteStrategy>},
    {"compact", &build_compact},
    {"diversify", &build<DiversifyStrategy>},
    {"fork", &build<ForkStrategy>},
    {"degrade", &build<DegradeStrategy>},
    {"nudge", &build<NudgeStrategy>},
};

}  // namespace

std::shared_ptr<sdk::Strategy> make_strategy(std::string_view name) {
  for (const auto& e : kStrategies) {
    if (e.name == name) return e.make();
  }
  return nullptr;
}

}  // namespace zevra::strategies
