/*
 * Counts tool-call starts and cached tool calls without answering them, and answers each
 * TokenUsage event with its token total and the running rates. The rate getters take the mutex
 * themselves, so observe releases it before it builds the answer.
 */
#include "zevra/observers/token_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

std::optional<Json> TokenWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    // Starts and cached calls update counters but return nullopt, so they never produce an
    // observation.
    if (event.is<AgentEvent::ToolCallStart>()) {
      std::lock_guard lock(mu_);
      started_calls_ = detail::bump(started_calls_);
      return std::nullopt;
    }
    if (event.is<AgentEvent::ToolCallCached>()) {
      std::lock_guard lock(mu_);
      cached_calls_ = detail::bump(cached_calls_);
      return std::nullopt;
    }
    const auto* usage = event.get_if<AgentEvent::TokenUsage>();
    if (usage == nullptr) return std::nullopt;

    {
      // This hold must end before the getters below lock mu_ again, because std::mutex is not
      // recursive.
      std::lock_guard lock(mu_);
      // A usage counts as a hit when it read any cached tokens: usages with cache_read 5, 0 and 12
      // give a hit rate of 2/3.
      if (usage->cache_read > 0) {
        cache_hits_ = detail::bump(cache_hits_);
      } else {
        cache_misses_ = detail::bump(cache_misses_);
      }
    }
    // Sum of all four token fields, each addition saturating at the uint64 maximum.
    std::uint64_t total = sdk::saturating_add(usage->input, usage->output);
    total = sdk::saturating_add(total, usage->cache_read);
    total = sdk::saturating_add(total, usage->cache_write);

    return detail::Members()
        .add("cache_hit_rate", sdk::json_number(cache_hit_rate()))
        .add("dedup_rate", sdk::json_number(dedup_rate()))
        .add("dimension", "token")
        .add("total_tokens", total)
        .add("waste_tokens", waste_tokens())
        .done();
  });
}

double TokenWatcher::cache_hit_rate() const {
  std::lock_guard lock(mu_);
  // saturating_add keeps the denominator from wrapping to a small value.
  return detail::ratio_or(cache_hits_, sdk::saturating_add(cache_hits_, cache_misses_), 0.0);
}

double TokenWatcher::dedup_rate() const {
  std::lock_guard lock(mu_);
  return detail::ratio_or(cached_calls_, started_calls_, 0.0);
}

std::uint64_t TokenWatcher::waste_tokens() const {
  std::lock_guard lock(mu_);
  return wasted_tokens_;
}

}  // namespace zevra::observers
