/*
 * Tracks file reads, taken from ToolCallStart events of the tool "read" or "Read", and how many of
 * them revisit a path already seen. Every event gets an answer with the redundancy ratio and the
 * number of distinct paths.
 */
#include "zevra/observers/context_quality_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

std::optional<Json> ContextQualityWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::optional<std::string_view> path;
    if (const auto* call = event.get_if<AgentEvent::ToolCallStart>()) {
      if (call->tool == "read" || call->tool == "Read") {
        // A call without a "file_path" member is not counted as a read.
        if (const Json* member = sdk::find_member(call->args, "file_path")) path = sdk::read_string(*member);
      }
    }
    std::uint64_t reads = 0;
    std::uint64_t redundant = 0;
    std::uint64_t unique = 0;
    {
      std::lock_guard lock(mu_);
      if (path) {
        file_reads_ = detail::bump(file_reads_);
        // emplace reports false for a path already in the set, which marks the read as redundant;
        // paths are compared byte for byte.
        if (!paths_read_.emplace(*path).second) redundant_reads_ = detail::bump(redundant_reads_);
      }
      reads = file_reads_;
      redundant = redundant_reads_;
      unique = paths_read_.size();
    }
    // Example: reads of a, b, a give 3 reads and 1 redundant, so r is 1/3 and unique_files is 2.
    // The same ratio fills all three ratio members.
    const double r = detail::ratio_or(redundant, reads, 0.0);
    return detail::Members()
        .add("context_pressure", sdk::json_number(r))
        .add("context_ratio", sdk::json_number(r))
        .add("dimension", "context_quality")
        .add("redundancy_ratio", sdk::json_number(r))
        .add("unique_files", unique)
        .done();
  });
}

}  // namespace zevra::observers
