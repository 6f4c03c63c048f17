/*
 * Computes an error rate over failed runs and tool-call outcomes. Every event gets an answer with
 * the rate and the operation count so far.
 */
#include "zevra/observers/reliability_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

std::optional<Json> ReliabilityWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint64_t errors = 0;
    std::uint64_t total = 0;
    {
      std::lock_guard lock(mu_);
      // A failed run counts as an error with no success counterpart, so total_ops is failed runs
      // plus finished tool calls.
      if (event.is<AgentEvent::Failed>()) {
        errors_ = detail::bump(errors_);
      } else if (const auto* end = event.get_if<AgentEvent::ToolCallEnd>()) {
        if (end->result.is_error) {
          errors_ = detail::bump(errors_);
        } else {
          successes_ = detail::bump(successes_);
        }
      }
      errors = errors_;
      total = sdk::saturating_add(errors_, successes_);
    }
    return detail::Members()
        .add("dimension", "reliability")
        .add("error_rate", sdk::json_number(detail::ratio_or(errors, total, 0.0)))
        .add("total_ops", total)
        .done();
  });
}

}  // namespace zevra::observers
