#pragma once
// Event builders and an observation printer for the watcher tests.

#include <optional>
#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/observer.hpp"

namespace zevra::observers::testing {

using sdk::AgentEvent;
using sdk::Json;

inline AgentEvent started() { return AgentEvent::Started{"a", "task", {}}; }
inline AgentEvent completed() { return AgentEvent::Completed{"a", "done", {}}; }
inline AgentEvent failed() { return AgentEvent::Failed{"a", "boom", {}}; }
inline AgentEvent forked() { return AgentEvent::Forked{"a", "b", "sub", {}}; }
inline AgentEvent thinking_start() { return AgentEvent::ThinkingStart{"a", {}}; }
inline AgentEvent thinking_end() { return AgentEvent::ThinkingEnd{"a", {}}; }
inline AgentEvent tool_start(std::string tool, Json args = Json::object()) {
  return AgentEvent::ToolCallStart{"a", std::move(tool), std::move(args), {}};
}
inline AgentEvent tool_end(std::string content, bool is_error = false, std::uint64_t duration_ms = 0) {
  return AgentEvent::ToolCallEnd{"a", "t", sdk::ToolResult{std::move(content), is_error, duration_ms, 0}, {}};
}
inline AgentEvent tool_cached() { return AgentEvent::ToolCallCached{"a", "t", {}}; }
inline AgentEvent tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0,
                         std::uint64_t cache_write = 0, std::string model = "m") {
  AgentEvent::TokenUsage u;
  u.agent_id = "a";
  u.input = input;
  u.output = output;
  u.cache_read = cache_read;
  u.cache_write = cache_write;
  u.model = std::move(model);
  return u;
}
inline AgentEvent output(std::string content) { return AgentEvent::OutputComplete{"a", std::move(content), {}}; }
inline AgentEvent sent(std::string from, sdk::MessageContent content = {sdk::MessageContent::Text{"hi"}}) {
  return AgentEvent::MessageSent{std::move(from), {"x"}, std::move(content), {}};
}
inline AgentEvent received(sdk::MessageContent content) {
  return AgentEvent::MessageReceived{"x", "a", std::move(content), {}};
}
inline AgentEvent received_text(std::string text) { return received({sdk::MessageContent::Text{std::move(text)}}); }

/// One of every event kind, for "answers nothing / answers everything" tables.
inline std::vector<AgentEvent> one_of_each_kind() {
  return {
      started(),
      completed(),
      failed(),
      forked(),
      thinking_start(),
      AgentEvent::ThinkingDelta{"a", "t", {}},
      thinking_end(),
      tool_start("t"),
      tool_end("ok"),
      tool_cached(),
      sent("a"),
      received_text("hi"),
      tokens(1, 1),
      AgentEvent::ContextPressure{"a", 0.5, 0.1, {}},
      AgentEvent::StateTransition{"a", "x", "y", "c", {}},
      AgentEvent::OutputDelta{"a", "o", {}},
      output("done"),
  };
}

/// The observation's compact JSON text, or "none"; the text shows integer and
/// floating-point metrics apart (1 against 1.0) and the key order.
inline std::string text_of(const std::optional<Json>& o) { return o ? sdk::to_json_text(*o) : std::string("none"); }

inline std::string observe_text(const sdk::Observer& w, const AgentEvent& e) { return text_of(w.observe(e)); }

}  // namespace zevra::observers::testing
