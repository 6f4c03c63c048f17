#pragma once
// The one writer of a session record's bounded lists.
//
// Every route that adds events, observations, results or prompts to a
// SessionState goes through these functions, so the caps hold everywhere:
//   - `events`: at most 1000, the oldest dropped first;
//   - `hook_names`: one name per event stored with a name; when such a store
//     drops the oldest event, the oldest name goes with it;
//   - `observations`: the caller's limit (200 for the event route, 500 for
//     the batch route), checked after each append;
//   - `detections`, `strategy_outcomes`, `interventions`: after a step's
//     items are appended, each list that holds more than 100 loses its single
//     oldest entry (once per step, so a step that appends many can leave more);
//   - `prompt_history`: at most 50, the oldest dropped first.
//
// All functions work on a record the caller holds under the store's write
// lock. The event stores also send the event to the session's live
// listeners (`event_tx`) so that they see events in stored order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "session/session_state.hpp"

namespace zevra::server {

inline constexpr std::size_t kEventRingLimit = 1000;
inline constexpr std::size_t kEventRouteObservationLimit = 200;
inline constexpr std::size_t kBatchRouteObservationLimit = 500;
inline constexpr std::size_t kResultListLimit = 100;
/// A step that records many items leaves more than kResultListLimit (only
/// one oldest entry goes per step); past this ceiling the oldest go all the
/// same, so a session whose detectors keep reporting in bulk stays bounded.
inline constexpr std::size_t kResultListCeiling = 1000;
inline constexpr std::size_t kPromptHistoryLimit = 50;

/// Appends an event to the ring (dropping the oldest past 1000) without
/// sending it anywhere: for records that nobody listens to yet (loading).
void push_event(SessionState& s, sdk::AgentEvent event);

/// Sends a copy of the event to the live listeners, then appends it to the
/// ring (dropping the oldest past 1000). `hook_names` is left alone.
void store_event(SessionState& s, sdk::AgentEvent event);

/// The same, and records the event's hook name: when the ring drops its
/// oldest event, the oldest hook name is dropped too.
void store_event_with_hook(SessionState& s, sdk::AgentEvent event, std::string hook_name);

/// Appends one observation; then, when the list holds more than `limit`,
/// removes the oldest.
void append_observation(SessionState& s, sdk::Json observation, std::size_t limit);

/// What one step found, as JSON items.
struct StepFindings {
  std::span<const sdk::Json> detections;
  std::span<const sdk::Json> strategies;
  std::span<const sdk::Json> interventions;
};

/// Appends copies of a step's items to `detections`, `strategy_outcomes`
/// and `interventions`; then each of the three lists that holds more than
/// 100 entries loses its oldest one. With `mark_reported`, every detection's
/// "category" string goes into `reported_categories`, and the tool named
/// between the first two single quotes of a "loop" description into
/// `reported_loop_tools`.
void record_findings(SessionState& s, const StepFindings& findings, bool mark_reported);

/// Appends one prompt to `prompt_history`, dropping the oldest past 50.
void append_prompt(SessionState& s, std::string prompt);

/// A session's two tool counters.
enum class ToolCounter { Calls, Errors };

/// Adds `n` to the tool's entry of `tool_counts` (Calls) or `tool_errors`
/// (Errors); a missing entry starts at 0, and the sum stops at 2^64-1.
void add_tool_count(SessionState& s, ToolCounter counter, std::string_view tool, std::uint64_t n = 1);

/// Appends one sample to `context_pressure_history`.
void append_pressure(SessionState& s, double ratio);

}  // namespace zevra::server
