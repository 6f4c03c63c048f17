#pragma once
// Agent events: what a monitored agent did or what happened to it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "zevra/sdk/json.hpp"
#include "zevra/sdk/result.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::sdk {

/// The outcome of one tool call.
struct ToolResult {
  std::string content;
  bool is_error = false;
  std::uint64_t duration_ms = 0;
  std::uint64_t token_count = 0;

  Result<Json> serialize() const;
  static Result<ToolResult> deserialize(const Json& v);
  void fmt(std::string& out) const;
  std::string debug_text() const;

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

/// The payload of a message event.
struct MessageContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolCall {
    std::string name;
    Json args;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };
  struct Task {
    std::string description;
    friend bool operator==(const Task&, const Task&) = default;
  };
  struct Structured {
    Json value;
    friend bool operator==(const Structured&, const Structured&) = default;
  };
  using Kind = std::variant<Text, ToolCall, Task, Structured>;
  Kind kind;

  /// The JSON value form; fails only for structured content holding a
  /// boolean, number, string or array.
  Result<Json> serialize() const;
  /// Appends the compact JSON text ("type" first); false on the same failure
  /// as serialize(), leaving an unfinished text in `out`.
  bool serialize_text(std::string& out) const;
  static Result<MessageContent> deserialize(const Json& v);
  void fmt(std::string& out) const;
  std::string debug_text() const;
  MessageContent clone() const { return *this; }

  friend bool operator==(const MessageContent&, const MessageContent&) = default;
};

/// One agent event: a tagged union of seventeen kinds. Every kind's last
/// field is `timestamp`.
struct AgentEvent {
  struct Started { std::string agent_id, task; Timestamp timestamp; friend bool operator==(const Started&, const Started&) = default; };
  struct Completed { std::string agent_id, summary; Timestamp timestamp; friend bool operator==(const Completed&, const Completed&) = default; };
  struct Failed { std::string agent_id, error; Timestamp timestamp; friend bool operator==(const Failed&, const Failed&) = default; };
  struct Forked { std::string parent_id, child_id, task; Timestamp timestamp; friend bool operator==(const Forked&, const Forked&) = default; };
  struct ThinkingStart { std::string agent_id; Timestamp timestamp; friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default; };
  struct ThinkingDelta { std::string agent_id, text; Timestamp timestamp; friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default; };
  struct ThinkingEnd { std::string agent_id; Timestamp timestamp; friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default; };
  struct ToolCallStart { std::string agent_id, tool; Json args; Timestamp timestamp; friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default; };
  struct ToolCallEnd { std::string agent_id, tool; ToolResult result; Timestamp timestamp; friend bool operator==(const ToolCallEnd&, const ToolCallEnd&) = default; };
  struct ToolCallCached { std::string agent_id, tool; Timestamp timestamp; friend bool operator==(const ToolCallCached&, const ToolCallCached&) = default; };
  struct MessageSent { std::string from; std::vector<std::string> to; MessageContent content; Timestamp timestamp; friend bool operator==(const MessageSent&, const MessageSent&) = default; };
  struct MessageReceived { std::string from, to; MessageContent content; Timestamp timestamp; friend bool operator==(const MessageReceived&, const MessageReceived&) = default; };
  struct TokenUsage { std::string agent_id; std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0; std::string model; Timestamp timestamp; friend bool operator==(const TokenUsage&, const TokenUsage&) = default; };
  struct ContextPressure { std::string agent_id; double current_ratio = 0.0, trend = 0.0; Timestamp timestamp; friend bool operator==(const ContextPressure&, const ContextPressure&) = default; };
  struct StateTransition { std::string agent_id, from, to, condition; Timestamp timestamp; friend bool operator==(const StateTransition&, const StateTransition&) = default; };
  struct OutputDelta { std::string agent_id, text; Timestamp timestamp; friend bool operator==(const OutputDelta&, const OutputDelta&) = default; };
  struct OutputComplete { std::string agent_id, content; Timestamp timestamp; friend bool operator==(const OutputComplete&, const OutputComplete&) = default; };

  // Declared order; the index is the kind's number.
  using Kind = std::variant<Started, Completed, Failed, Forked, ThinkingStart, ThinkingDelta, ThinkingEnd,
                            ToolCallStart, ToolCallEnd, ToolCallCached, MessageSent, MessageReceived, TokenUsage,
                            ContextPressure, StateTransition, OutputDelta, OutputComplete>;
  Kind kind;

  template <class K>
    requires is_alternative_of_v<K, Kind>
  AgentEvent(K k) : kind(std::move(k)) {}
  AgentEvent() = default;

  /// The JSON tag of this event ("started", "tool_call_end", ...).
  std::string_view type_name() const;
  /// The event's timestamp, whatever its kind.
  const Timestamp& timestamp() const;
  template <class K> const K* get_if() const { return std::get_if<K>(&kind); }
  template <class K> bool is() const { return std::holds_alternative<K>(kind); }

  /// The JSON value form (keys sorted when printed).
  Result<Json> serialize() const;
  /// Appends the compact JSON text ("type" first, fields in declared order,
  /// "timestamp" last). On failure `out` holds an unfinished text.
  Status<> serialize_text(std::string& out) const;
  /// The whole compact JSON text, or the error.
  Result<std::string> to_json_text() const;
  /// Reads the object form or the array form; refuses with a one-line message.
  static Result<AgentEvent> deserialize(const Json& v);

  /// Appends the debug text, e.g. `ThinkingStart { agent_id: "a", timestamp: 2025-01-02T03:04:05Z }`.
  void fmt(std::string& out) const;
  std::string debug_text() const;

  /// A deep copy (records own all their parts, so a copy is deep).
  AgentEvent clone() const { return *this; }

  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

/// The seventeen tags in declared order.
inline constexpr std::string_view kAgentEventTags[] = {
    "started", "completed", "failed", "forked", "thinking_start", "thinking_delta", "thinking_end",
    "tool_call_start", "tool_call_end", "tool_call_cached", "message_sent", "message_received", "token_usage",
    "context_pressure", "state_transition", "output_delta", "output_complete"};

}  // namespace zevra::sdk
