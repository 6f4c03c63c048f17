/*
 * Updates a session record, which the caller holds, from one envelope. Status changes come first
 * (start, stop, "StopFailure"). Next, a placeholder task may be replaced by the payload's prompt.
 * Last, the counters for the specific hook are updated. The payload readers return nothing for
 * members that are absent or of the wrong type, so a malformed field is simply ignored.
 * BookkeepingRules decide whether stops and failures also fill in the stop reason, model and token
 * estimate, and which tool name a tool hook counts.
 */
#include "routes/ingest/bookkeeping.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "zevra/sdk/time.hpp"
#include "routes/ingest/token_estimate.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {

namespace {

const sdk::Json* member(const sdk::Json& payload, std::string_view key) { return sdk::find_member(payload, key); }

std::optional<std::string_view> text_member(const sdk::Json& payload, std::string_view key) {
  const sdk::Json* v = member(payload, key);
  return v ? sdk::read_string(*v) : std::nullopt;
}

std::optional<std::uint64_t> count_member(const sdk::Json& payload, std::string_view key) {
  const sdk::Json* v = member(payload, key);
  return v ? sdk::read_count(*v) : std::nullopt;
}

// The sum saturates, so huge per-tool counts stop at the maximum instead of wrapping.
std::uint64_t total_tool_calls(const SessionState& s) {
  std::uint64_t calls = 0;
  for (const auto& [tool, n] : s.tool_counts) calls = sdk::saturating_add(calls, n);
  return calls;
}

/// "stop_reason" when the payload has that key (whatever its value), else
/// "reason"; a string gives itself, anything else the hook-name text.
std::string stop_text(const sdk::Json& payload, std::string_view hook_name) {
  // Only presence picks the key. With {"stop_reason": 5, "reason": "done"}, "reason" is never read
  // and the text becomes "Session ended via " plus the hook name.
  const sdk::Json* chosen = member(payload, "stop_reason");
  if (chosen == nullptr) chosen = member(payload, "reason");
  if (chosen != nullptr) {
    if (auto text = sdk::read_string(*chosen)) return std::string(*text);
  }
  return fmt::format("Session ended via {}", hook_name);
}

// Every stop overwrites the status and completion time, so a second stop on a completed session
// moves its completion time.
void complete(SessionState& s, const BookkeepingInput& in, BookkeepingRules rules) {
  s.status = SessionStatus::Completed;
  s.completed_at = sdk::Timestamp::now();
  if (rules == BookkeepingRules::BatchRoute) return;
  if (!s.model_name) {
    if (auto model = detect_model_from_env()) set_model_name(s, std::move(*model));
  }
  // The note on estimated tokens stays whole when a long stop text is cut.
  std::string note;
  // The estimate applies only when neither total was counted. A session with any counted input or
  // output keeps its totals and gets no note.
  if (s.total_input_tokens == 0 && s.total_output_tokens == 0) {
    const TokenEstimate estimate = estimate_tokens(s);
    s.total_input_tokens = estimate.input;
    s.total_output_tokens = estimate.output;
    note = fmt::format(" (tokens estimated from {} events, {} tool calls)", s.event_count, total_tool_calls(s));
  }
  set_stop_reason(s, stop_text(in.payload, in.hook_name), note);
}

// A non-string or absent "error" sets no "Failed:" text; set_stop_reason is called with no reason
// instead.
void fail(SessionState& s, const BookkeepingInput& in, BookkeepingRules rules) {
  s.status = SessionStatus::Failed;
  s.completed_at = sdk::Timestamp::now();
  if (rules == BookkeepingRules::BatchRoute) return;
  if (auto error = text_member(in.payload, "error")) {
    set_stop_reason(s, fmt::format("Failed: {}", *error));
  } else {
    set_stop_reason(s, std::nullopt);
  }
}

/// The tool a tool hook counts.
std::string counted_tool(const BookkeepingInput& in, BookkeepingRules rules) {
  // The event route prefers the envelope's tool name. Both routes then fall back to the payload's
  // "tool_name", then to "unknown".
  if (rules == BookkeepingRules::EventRoute && !in.tool_name.empty()) return std::string(in.tool_name);
  if (auto name = text_member(in.payload, "tool_name")) return std::string(*name);
  return "unknown";
}

void count_tool_use(SessionState& s, const BookkeepingInput& in, BookkeepingRules rules) {
  const std::string tool = counted_tool(in, rules);
  add_tool_count(s, ToolCounter::Calls, tool);
  // Only a boolean true counts as an error; "true" as text or 1 does not.
  if (const sdk::Json* is_error = member(in.payload, "is_error"); is_error && is_error->is_boolean() &&
                                                                   is_error->get<bool>()) {
    add_tool_count(s, ToolCounter::Errors, tool);
  }
  // Duration and token totals saturate instead of wrapping on huge payload values.
  if (auto ms = count_member(in.payload, "duration_ms"))
    s.total_tool_duration_ms = sdk::saturating_add(s.total_tool_duration_ms, *ms);
  if (const sdk::Json* usage = member(in.payload, "usage"); usage && usage->is_object()) {
    if (auto n = count_member(*usage, "input_tokens"))
      s.total_input_tokens = sdk::saturating_add(s.total_input_tokens, *n);
    if (auto n = count_member(*usage, "output_tokens"))
      s.total_output_tokens = sdk::saturating_add(s.total_output_tokens, *n);
  }
}

void by_hook_name(SessionState& s, const BookkeepingInput& in, BookkeepingRules rules) {
  const std::string_view hook = in.hook_name;
  if (hook == "PreCompact") {
    // A ratio that is not a number is ignored, so no pressure point is recorded.
    if (const sdk::Json* ratio = member(in.payload, "context_ratio")) {
      if (auto r = sdk::read_number(*ratio)) append_pressure(s, *r);
    }
  } else if (hook == "PostToolUse") {
    count_tool_use(s, in, rules);
  } else if (hook == "SessionStart") {
    if (!s.model_name) {
      // Only the first usable model is kept; an empty name or "unknown" does not fill it.
      if (auto model = text_member(in.payload, "model"); model && !model->empty() && *model != "unknown")
        set_model_name(s, std::string(*model));
    }
  } else if (hook == "SubagentStart") {
    ++s.subagent_count;
  } else if (hook == "UserPromptSubmit") {
    ++s.user_prompt_count;
    if (auto prompt = text_member(in.payload, "prompt"); prompt && !prompt->empty())
      append_prompt(s, std::string(*prompt));
  } else if (hook == "PostToolUseFailure") {
    // A failure counts as both an error and a call, so it raises the error rate that the accuracy
    // check computes from these two counters.
    const std::string tool = counted_tool(in, rules);
    add_tool_count(s, ToolCounter::Errors, tool);
    add_tool_count(s, ToolCounter::Calls, tool);
  }
}

}  // namespace

// Starting only moves Pending to Running, so a completed or failed session does not reopen.
void apply_bookkeeping(SessionState& s, const BookkeepingInput& in, BookkeepingRules rules) {
  if (in.starts_session && s.status == SessionStatus::Pending) s.status = SessionStatus::Running;
  // A stop runs before the "StopFailure" check, so an envelope that does both ends with the status
  // Failed.
  if (in.stops_session) complete(s, in, rules);
  if (in.hook_name == "StopFailure") fail(s, in, rules);
  // The task is replaced only while it is still the placeholder, so the first non-empty prompt
  // becomes the task and later prompts do not change it.
  if (auto prompt = text_member(in.payload, "prompt"); prompt && !prompt->empty() && s.task == kLiveSessionTask)
    set_task(s, std::string(*prompt));
  by_hook_name(s, in, rules);
}

}  // namespace zevra::server::ingest
