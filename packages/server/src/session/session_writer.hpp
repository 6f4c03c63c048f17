#pragma once
// The one writer of a session record's bounded lists and texts.
//
// Every route that adds events, observations, results, prompts, tool counts
// or pressure samples to a SessionState, or sets one of its texts, goes
// through these functions, and the session file loader too, so the caps hold
// everywhere:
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
// What the session file keeps is bounded in bytes as well, so that a saved
// session never outgrows what the loader takes (64 MiB). "File bytes" are
// what an entry takes in the pretty session file: escapes (a control
// character takes six bytes) and indentation included.
//   - kEventRingBytes (32 MiB): the file bytes of all events of the ring
//     together; the oldest go while the ring holds more. An event that alone
//     takes more is sent to live listeners and counted, but not kept.
//   - kPromptHistoryBytes (4 MiB): the file bytes of all prompts together;
//     the oldest go while the history holds more. A prompt that alone takes
//     more is cut to fit.
//   - kToolNameLimit (500) distinct tool names in each of `tool_counts` and
//     `tool_errors`: calls and errors of further tools are counted under
//     kOtherToolsName, "(other tools)", so the totals stay right.
//   - kToolNameBytes (256): a longer tool name is cut to that many file bytes.
//   - kHookNameBytes (256): the same for a hook name kept beside an event (not
//     in the file, but up to a thousand of them are held in memory).
//   - kPressureHistoryLimit (1000) context-pressure samples, the oldest
//     dropped first.
//   - kSessionTextBytes (2 MiB, the largest request body): the id, task,
//     agent type, preset, model name, stop reason and health score's agent
//     id are cut to that many file bytes, whole texts as stored ("Failed: "
//     with its error; a stop text is cut before the note on estimated tokens
//     that follows it, which stays whole). A text a request carries takes
//     no more file bytes than it took in the body (the file writes the
//     shortest escapes), so the cut never changes a session id that came
//     with a request (routes/ingest/session_create.cpp checks the two limits
//     at compile time), and the loader can cut the ids of files: none that
//     a request made is changed.
// Together, with the fixed keys and counters, a file stays under 51 MiB.
//
// All functions work on a record the caller holds under the store's write
// lock. The event stores also send the event to the session's live
// listeners (`event_tx`) so that they see events in stored order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/health.hpp"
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

inline constexpr std::size_t kEventRingBytes = std::size_t{32} << 20;
inline constexpr std::size_t kPromptHistoryBytes = std::size_t{4} << 20;
inline constexpr std::size_t kToolNameLimit = 500;
inline constexpr std::size_t kToolNameBytes = 256;
inline constexpr std::size_t kHookNameBytes = 256;
inline constexpr std::string_view kOtherToolsName = "(other tools)";
inline constexpr std::size_t kPressureHistoryLimit = 1000;
inline constexpr std::size_t kSessionTextBytes = std::size_t{2} << 20;

/// The file bytes of a text as a JSON string: quotes and escapes included.
std::size_t text_file_bytes(std::string_view text);

/// `text`, cut on a character boundary where it would take more than
/// `max_bytes` file bytes (see text_file_bytes).
std::string bounded_text(std::string text, std::size_t max_bytes = kSessionTextBytes);

/// A fresh record (SessionState's constructor) whose four texts are cut to
/// kSessionTextBytes.
SessionState new_session(std::string id, std::string task, std::string agent_type, std::string preset);

/// Set the record's texts, each cut to kSessionTextBytes; the health score's
/// agent id is cut the same way. An empty optional clears the field.
void set_task(SessionState& s, std::string task);
void set_model_name(SessionState& s, std::optional<std::string> model);
void set_health_score(SessionState& s, std::optional<sdk::HealthScore> score);

/// Sets the stop reason to `reason` followed by `suffix` (a note of the
/// writer's caller, such as how the token totals were made): the reason is
/// cut so that the two together fit kSessionTextBytes, and the suffix stays
/// whole. An empty optional clears the stop reason.
void set_stop_reason(SessionState& s, std::optional<std::string> reason, std::string_view suffix = {});

/// The file bytes of one event as an entry of the file's "events" list:
/// its indented JSON form, line break and separator included.
std::size_t event_file_bytes(const sdk::AgentEvent& event);

/// Appends an event to the ring (dropping the oldest past the bounds)
/// without sending it anywhere: for records that nobody listens to yet
/// (loading).
void push_event(SessionState& s, sdk::AgentEvent event);

/// Sends a copy of the event to the live listeners, then appends it to the
/// ring (dropping the oldest past the bounds). `hook_names` is left alone.
void store_event(SessionState& s, sdk::AgentEvent event);

/// The same, and records the event's hook name: for each oldest event the
/// ring drops, the oldest hook name is dropped too. An event the ring does
/// not keep records no name.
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

/// Appends one prompt to `prompt_history`, dropping the oldest past 50 or
/// past kPromptHistoryBytes.
void append_prompt(SessionState& s, std::string prompt);

/// A session's two tool counters.
enum class ToolCounter { Calls, Errors };

/// Adds `n` to the tool's entry of `tool_counts` (Calls) or `tool_errors`
/// (Errors); a missing entry starts at 0, and the sum stops at 2^64-1. The
/// name is cut to kToolNameBytes; a tool that neither counter knows yet, once
/// either holds kToolNameLimit names, is counted as kOtherToolsName.
void add_tool_count(SessionState& s, ToolCounter counter, std::string_view tool, std::uint64_t n = 1);

/// Appends one sample to `context_pressure_history`, dropping the oldest
/// past kPressureHistoryLimit.
void append_pressure(SessionState& s, double ratio);

}  // namespace zevra::server
