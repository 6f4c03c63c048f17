/*
 * Keeps every tool-call duration in sorted order and answers each ToolCallEnd with the median, the
 * 95th percentile and the sample count; other events get no answer.
 */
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
    double p50_ms = 0.0;
    double p95_ms = 0.0;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      // upper_bound keeps samples_ ascending and places a new value after any equal ones.
      samples_.insert(std::upper_bound(samples_.begin(), samples_.end(), sample), sample);
      n = samples_.size();
      // The index is n × 0.95 truncated and capped at n − 1: n = 1 gives 0 and n = 10 gives 9.
      std::size_t p95 = static_cast<std::size_t>(static_cast<double>(n) * 0.95);
      if (p95 >= n) p95 = n - 1;
      // n / 2 picks the upper middle for even counts: samples 10, 20, 30, 40 give a p50 of 30.
      p50_ms = samples_[n / 2];
      p95_ms = samples_[p95];
    }
    return detail::Members()
        .add("count", static_cast<std::uint64_t>(n))
        .add("dimension", "latency")
        .add("p50_ms", sdk::json_number(p50_ms))
        .add("p95_ms", sdk::json_number(p95_ms))
        .done();
  });
}

}  // namespace zevra::observers
