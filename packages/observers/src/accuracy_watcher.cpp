/*
 * Scores tool results for test and lint outcomes. Each ToolCallEnd's content goes through three
 * substring tests, the matching running counters are raised under the mutex, and the answer gives
 * the lint count and the share of passes among passes plus failures. Other events get no answer.
 */
#include "zevra/observers/accuracy_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }
}  // namespace

std::optional<Json> AccuracyWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    const auto* end = event.get_if<AgentEvent::ToolCallEnd>();
    if (end == nullptr) return std::nullopt;

    // Three independent, case-sensitive tests: one result may count in all.
    const std::string_view content = end->result.content;
    const bool passed = contains(content, "passed") && contains(content, "test");
    const bool failed = contains(content, "FAILED");
    const bool lint = contains(content, "error") || contains(content, "warning");

    std::uint64_t passes = 0;
    std::uint64_t failures = 0;
    std::uint64_t lint_errors = 0;
    {
      // The counters are copied under the same hold that raised them, so each answer includes its
      // own event.
      std::lock_guard lock(mu_);
      if (passed) test_passes_ = detail::bump(test_passes_);
      if (failed) test_failures_ = detail::bump(test_failures_);
      if (lint) lint_errors_ = detail::bump(lint_errors_);
      passes = test_passes_;
      failures = test_failures_;
      lint_errors = lint_errors_;
    }
    // Example: 3 passes and 1 failure give a test_pass_rate of 0.75; before any pass or failure
    // the rate is 1.0.
    return detail::Members()
        .add("dimension", "accuracy")
        .add("lint_errors", lint_errors)
        .add("test_pass_rate", sdk::json_number(detail::ratio_or(passes, sdk::saturating_add(passes, failures), 1.0)))
        .done();
  });
}

}  // namespace zevra::observers
