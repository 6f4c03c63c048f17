/*
 * Counts retrievals (thinking starts and tool-call starts), hits (tool-call ends without error)
 * and stored outputs (completed outputs). Every event gets an answer with these counts, the hit
 * rate and a growth figure derived from the stored count.
 */
#include "zevra/observers/memory_watcher.hpp"

#include <limits>

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
constexpr std::uint64_t kKbPerStoredOutput = 4;
}  // namespace

std::optional<Json> MemoryWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint64_t retrievals = 0;
    std::uint64_t hits = 0;
    std::uint64_t stored = 0;
    {
      std::lock_guard lock(mu_);
      // The else-if chain means each event raises at most one counter.
      if (event.is<AgentEvent::ThinkingStart>() || event.is<AgentEvent::ToolCallStart>()) {
        retrievals_ = detail::bump(retrievals_);
      } else if (const auto* end = event.get_if<AgentEvent::ToolCallEnd>()) {
        if (!end->result.is_error) hits_ = detail::bump(hits_);
      } else if (event.is<AgentEvent::OutputComplete>()) {
        stored_ = detail::bump(stored_);
      }
      retrievals = retrievals_;
      hits = hits_;
      stored = stored_;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Growth is 4 KB per stored output, pinned at the uint64 maximum instead of overflowing: 3
    // stored outputs give 12.
    const std::uint64_t growth = stored > kMax / kKbPerStoredOutput ? kMax : stored * kKbPerStoredOutput;

    Json o = detail::observation("memory");
    // Example: 4 retrievals and 3 hits give 0.75; before any retrieval the rate is 0.0.
    o["hit_rate"] = sdk::json_number(detail::ratio_or(hits, retrievals, 0.0));
    o["retrievals"] = retrievals;
    o["hits"] = hits;
    o["stored"] = stored;
    o["growth_rate_kb_hr"] = sdk::json_number(static_cast<double>(growth));
    return o;
  });
}

}  // namespace zevra::observers
