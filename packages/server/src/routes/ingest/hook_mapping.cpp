/*
 * Translates one hook into an sdk AgentEvent by testing the hook name against a fixed list of
 * names in order. Each branch pulls its fields from the payload with typed readers that fall back
 * to defaults when a value is absent or of the wrong type. The event time is the hook's own
 * timestamp when it lies in range, otherwise the current time. Tool-end events get a readable
 * summary built from the tool name and its input. Any unmatched hook name becomes a tagged output
 * delta; only a Notification without text yields no event.
 */
#include "routes/ingest/hook_mapping.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zevra::server::ingest {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// The payload's value under `key` as text, or the fallback.
std::string text_or(const Json& payload, std::string_view key, std::string_view fallback) {
  // Only a string value is taken; a number under the key also falls back.
  if (const Json* v = sdk::find_member(payload, key)) {
    if (auto s = sdk::read_string(*v)) return std::string(*s);
  }
  return std::string(fallback);
}

// A value that read_count rejects, such as a negative or fractional number, gives 0.
std::uint64_t count_or_zero(const Json& obj, std::string_view key) {
  if (const Json* v = sdk::find_member(obj, key)) {
    if (auto n = sdk::read_count(*v)) return *n;
  }
  return 0;
}

// The value under `first` when the payload has that key at all, otherwise
// the one under `second` (nullptr when neither is there).
const Json* first_present(const Json& payload, std::string_view first, std::string_view second) {
  // A key that is present with null or a non-string still wins over the second key, and the caller
  // then reads empty text.
  if (const Json* v = sdk::find_member(payload, first)) return v;
  return sdk::find_member(payload, second);
}

std::string string_or_empty(const Json* v) {
  if (v != nullptr) {
    if (auto s = sdk::read_string(*v)) return std::string(*s);
  }
  return {};
}

// At most `limit` bytes of `s`, ending on a character boundary.
std::string_view cut_on_char_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string tool_summary(std::string_view tool, const Json& payload) {
  static const Json kNone;
  const Json* input = sdk::find_member(payload, "tool_input");
  // A JSON null stands in when the payload has no tool_input.
  const Json& in = input != nullptr ? *input : kNone;
  if (tool == "Read") return "Read " + text_or(in, "file_path", "");
  if (tool == "Edit" || tool == "Write") return "Modified " + text_or(in, "file_path", "");
  if (tool == "Bash" || tool == "PowerShell") {
    const std::string command = text_or(in, "command", "");
    // Commands are cut to at most 100 bytes, so the summary stays short.
    return "Command: " + std::string(cut_on_char_boundary(command, 100));
  }
  if (tool == "Grep") return "Searched: " + text_or(in, "pattern", "");
  // Any other tool, for example "Glob", gives "Glob called".
  return fmt::format("{} called", tool);
}

sdk::Timestamp event_time(std::uint64_t timestamp_ms) {
  // 0 and values above kMaxHookTimestampMs fall back to the current time.
  if (timestamp_ms >= 1 && timestamp_ms <= kMaxHookTimestampMs) {
    return sdk::Timestamp::from_unix_millis(static_cast<std::int64_t>(timestamp_ms));
  }
  return sdk::Timestamp::now();
}

}  // namespace

std::optional<AgentEvent> hook_to_agent_event(std::string_view hook_name, std::string_view agent_id,
                                              std::string_view tool_name, const Json& payload,
                                              std::uint64_t timestamp_ms) {
  // Computed once, so every branch stamps the same time.
  const sdk::Timestamp ts = event_time(timestamp_ms);
  const std::string agent(agent_id);
  const std::string tool(tool_name);

  if (hook_name == "SessionStart" || hook_name == "Setup") {
    return AgentEvent::Started{agent, text_or(payload, "prompt", "(session started)"), ts};
  }
  if (hook_name == "Stop" || hook_name == "SessionEnd") {
    return AgentEvent::Completed{agent, "Session completed", ts};
  }
  if (hook_name == "SubagentStop") {
    // Uses the finished subagent's own id when the payload gives one as a string, otherwise the
    // hook's agent.
    return AgentEvent::Completed{text_or(payload, "subagent_id", agent), "Subagent finished", ts};
  }
  if (hook_name == "StopFailure") {
    return AgentEvent::Failed{agent, text_or(payload, "error", "unknown error"), ts};
  }
  if (hook_name == "PreToolUse") {
    const Json* input = sdk::find_member(payload, "tool_input");
    // A missing tool_input becomes JSON null args.
    return AgentEvent::ToolCallStart{agent, tool, input != nullptr ? *input : Json(nullptr), ts};
  }
  if (hook_name == "PostToolUse") {
    sdk::ToolResult result;
    result.content = tool_summary(tool, payload);
    if (const Json* resp = sdk::find_member(payload, "tool_response")) {
      // A non-string or empty tool_response adds nothing to the summary.
      if (auto text = sdk::read_string(*resp); text && !text->empty()) {
        result.content += "\nResult: ";
        result.content += *text;
      }
    }
    const Json* is_error = sdk::find_member(payload, "is_error");
    // Only a boolean true marks an error.
    result.is_error = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>();
    result.duration_ms = count_or_zero(payload, "duration_ms");
    if (const Json* usage = sdk::find_member(payload, "usage")) {
      const Json* in = sdk::find_member(*usage, "input_tokens");
      // input_tokens is preferred, and output_tokens is used only when input_tokens is absent or
      // not a count. For example, {"input_tokens": 0, "output_tokens": 50} gives 0. Without
      // "usage" the count keeps its default.
      if (auto n = in != nullptr ? sdk::read_count(*in) : std::nullopt) {
        result.token_count = *n;
      } else {
        result.token_count = count_or_zero(*usage, "output_tokens");
      }
    }
    return AgentEvent::ToolCallEnd{agent, tool, std::move(result), ts};
  }
  if (hook_name == "PostToolUseFailure") {
    sdk::ToolResult result;
    // The failure variant has no tool summary: the content is the error text or "tool failed", and
    // it is always marked as an error.
    result.content = text_or(payload, "error", "tool failed");
    result.is_error = true;
    result.duration_ms = count_or_zero(payload, "duration_ms");
    return AgentEvent::ToolCallEnd{agent, tool, std::move(result), ts};
  }
  if (hook_name == "PreCompact") {
    // 0.85 is used when the payload has no context_ratio or a non-number there; the 0.05 below is
    // a fixed constant passed through unchanged.
    double ratio = 0.85;
    if (const Json* v = sdk::find_member(payload, "context_ratio")) {
      if (auto r = sdk::read_number(*v)) ratio = *r;
    }
    return AgentEvent::ContextPressure{agent, ratio, 0.05, ts};
  }
  if (hook_name == "SubagentStart") {
    return AgentEvent::Forked{agent, text_or(payload, "subagent_id", agent),
                              text_or(payload, "subagent_name", "subagent task"), ts};
  }
  if (hook_name == "UserPromptSubmit") {
    // A present "prompt" key wins even when it is empty or not a string; "text" is then never
    // consulted.
    std::string prompt = string_or_empty(first_present(payload, "prompt", "text"));
    // The sender is the literal "user", and the hook's agent is the only recipient.
    return AgentEvent::MessageSent{"user", std::vector<std::string>{agent},
                                   sdk::MessageContent{sdk::MessageContent::Text{std::move(prompt)}}, ts};
  }
  if (hook_name == "Notification") {
    std::string text = string_or_empty(first_present(payload, "message", "notification"));
    // An empty or missing notification text produces no event at all.
    if (text.empty()) return std::nullopt;
    return AgentEvent::OutputDelta{agent, std::move(text), ts};
  }
  const std::string note = string_or_empty(first_present(payload, "summary", "description"));
  // Hook "Foo" with summary "x" gives "[Foo] x"; with no note it gives "[Foo] " with a trailing
  // space.
  return AgentEvent::OutputDelta{agent, fmt::format("[{}] {}", hook_name, note), ts};
}

}  // namespace zevra::server::ingest
