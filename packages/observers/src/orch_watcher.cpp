/*
 * Tracks active agents and forks. A fork raises both counts, a completion or failure lowers the
 * active count, and every event gets an answer with both.
 */
#include "zevra/observers/orch_watcher.hpp"

#include <limits>

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
// 32-bit counterpart of detail::bump: it stops at the maximum instead of wrapping.
std::uint32_t bump32(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }
}  // namespace

std::optional<Json> OrchWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint32_t active = 0;
    std::uint32_t forks = 0;
    {
      std::lock_guard lock(mu_);
      if (event.is<AgentEvent::Completed>() || event.is<AgentEvent::Failed>()) {
        // Floors at zero so surplus completions cannot wrap the unsigned count: starting from 1,
        // one Completed brings it to 0 and a second leaves it at 0.
        if (active_agents_ > 0) --active_agents_;
      } else if (event.is<AgentEvent::Forked>()) {
        total_forks_ = bump32(total_forks_);
        active_agents_ = bump32(active_agents_);
      }
      active = active_agents_;
      forks = total_forks_;
    }
    return detail::Members()
        .add("active_agents", static_cast<std::uint64_t>(active))
        .add("dimension", "orch")
        .add("total_forks", static_cast<std::uint64_t>(forks))
        .done();
  });
}

}  // namespace zevra::observers
