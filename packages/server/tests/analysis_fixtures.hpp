/*
 * Builds AgentEvent values and timestamps so each analysis test can describe a session as a short
 * list of calls. Most makers fix the agent to "root" and default the time to at(0). tool_start and
 * tool_end take the agent as an argument, which lets tests check pairing by agent. text_of renders
 * JSON in the same compact form the expected strings use, so expectations can be written as
 * literal text.
 */
#pragma once
// Small event makers for the analysis tests.

#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::server::testing {

using sdk::AgentEvent;
using sdk::Json;

// Every time is a fixed base second plus secs. The expected time strings in the tests are the
// rendered form of that base, so changing it breaks all of them.
inline sdk::Timestamp at(std::int64_t secs, std::uint32_t nanos = 0) { return {1767258000 + secs, nanos}; }

inline AgentEvent started(std::string task, sdk::Timestamp t = at(0)) {
  return AgentEvent::Started{"root", std::move(task), t};
}
inline AgentEvent completed(std::string summary = "done", sdk::Timestamp t = at(0)) {
  return AgentEvent::Completed{"root", std::move(summary), t};
}
inline AgentEvent failed(std::string error, sdk::Timestamp t = at(0)) {
  return AgentEvent::Failed{"root", std::move(error), t};
}
inline AgentEvent tool_start(std::string tool, Json args, std::string agent = "root", sdk::Timestamp t = at(0)) {
  return AgentEvent::ToolCallStart{std::move(agent), std::move(tool), std::move(args), t};
}
inline AgentEvent tool_end(std::string tool, std::string content, bool is_error = false,
                           std::uint64_t duration_ms = 0, std::string agent = "root", sdk::Timestamp t = at(0)) {
  // The result's last field is the token count, always 0 here. Tests that need a count build a
  // ToolCallEnd directly.
  return AgentEvent::ToolCallEnd{std::move(agent), std::move(tool), {std::move(content), is_error, duration_ms, 0}, t};
}
inline AgentEvent said(std::string from, std::string text, sdk::Timestamp t = at(0)) {
  // The message is addressed to "root" and carries one Text part. Only a Text part from "user"
  // with non-empty text counts as a prompt.
  return AgentEvent::MessageSent{std::move(from), {"root"}, {sdk::MessageContent::Text{std::move(text)}}, t};
}
inline AgentEvent said_tool_call(std::string from, sdk::Timestamp t = at(0)) {
  // The single part is a ToolCall with no text. The analysis code treats this as a user prompt
  // with empty text, not as typed input.
  return AgentEvent::MessageSent{std::move(from), {"root"}, {sdk::MessageContent::ToolCall{"Read", Json::object()}}, t};
}
inline AgentEvent tokens(std::uint64_t in, std::uint64_t out, sdk::Timestamp t = at(0)) {
  // Cache read and write counts are zero, so only the input and output figures reach the analysis.
  return AgentEvent::TokenUsage{"root", in, out, 0, 0, "claude-sonnet", t};
}
inline AgentEvent pressure(double ratio, sdk::Timestamp t = at(0)) {
  return AgentEvent::ContextPressure{"root", ratio, 0.1, t};
}
inline AgentEvent output(std::string text, sdk::Timestamp t = at(0)) {
  return AgentEvent::OutputDelta{"root", std::move(text), t};
}
// ThinkingStart has no named hook of its own, so the hook trace files it under "Other".
inline AgentEvent thinking(sdk::Timestamp t = at(0)) { return AgentEvent::ThinkingStart{"root", t}; }

/// The compact text of a JSON value, as the system writes it.
inline std::string text_of(const Json& v) { return sdk::to_json_text(v); }

}  // namespace zevra::server::testing
