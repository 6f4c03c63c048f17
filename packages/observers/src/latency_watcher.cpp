#include "zevra/observers/latency_watcher.hpp"

#include <algorithm>
#include <cstddef>

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

std::optional<Json> LatencyWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    const auto* end = event.get_if<AgentEvent::ToolCallEnd>();
    if (end == nullptr) return std::nullopt;

    const double sample = static_cast<double>(end->result.duration_ms);
    Json o = detail::observation("latency");
    std::lock_guard lock(mu_);
    samples_.insert(std::upper_bound(samples_.begin(), samples_.end(), sample), sample);
    const std::size_t n = samples_.size();
    const std::size_t p50 = n / 2;
    std::size_t p95 = static_cast<std::size_t>(static_cast<double>(n) * 0.95);
    if (p95 >= n) p95 = n - 1;
    o["p50_ms"] = sdk::json_number(samples_[p50]);
    o["p95_ms"] = sdk::json_number(samples_[p95]);
    o["count"] = static_cast<std::uint64_t>(n);
    return o;
  });
}

}  // namespace zevra::observers
