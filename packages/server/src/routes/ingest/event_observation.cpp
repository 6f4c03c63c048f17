/*
 * Maps an agent event to a flat JSON observation through one std::visit over the event's variant.
 * Each branch writes the same value under several key names, so detectors that look for different
 * keys all find it. Kinds without a branch, message content that is not text, and empty output
 * deltas give no observation. The event time, read once as Unix milliseconds, goes into
 * msg_timestamp_ms for the fork, tool, message, token, pressure and output kinds.
 */
#include "routes/ingest/event_observation.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace zevra::server::ingest {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// A missing key or a non-string value gives JSON null rather than an empty string, so file_path
// and command stay null when they are absent.
Json string_or_null(const Json& args, std::string_view key) {
  if (const Json* v = sdk::find_member(args, key); v != nullptr && v->is_string()) return *v;
  return nullptr;
}

}  // namespace

std::optional<Json> event_to_observation(const AgentEvent& event) {
  // Read once before the visit, so every branch uses the same millisecond value.
  const std::int64_t ms = event.timestamp().unix_millis();
  return std::visit(
      [&](const auto& e) -> std::optional<Json> {
        using E = std::decay_t<decltype(e)>;
        Json o = Json::object();
        if constexpr (std::is_same_v<E, AgentEvent::Started>) {
          o["original_task"] = e.task;
          o["task"] = e.task;
          o["content"] = e.task;
        } else if constexpr (std::is_same_v<E, AgentEvent::Completed>) {
          // A case-sensitive substring test: a summary containing "error" anywhere marks a gap,
          // while one containing only "Error" gives an empty gap.
          o["compliance_gap"] = e.summary.find("error") != std::string::npos ? "Errors in session" : "";
          o["current_output"] = e.summary;
        } else if constexpr (std::is_same_v<E, AgentEvent::Failed>) {
          o["compliance_gap"] = e.error;
          o["current_output"] = e.error;
          o["quality_score"] = 0.0;
        } else if constexpr (std::is_same_v<E, AgentEvent::Forked>) {
          o["waiting_agent"] = e.child_id;
          o["waiting_for"] = e.task;
          // Fixed at 0; nothing in the event is read for it.
          o["wait_duration_secs"] = 0;
          o["msg_timestamp_ms"] = ms;
          o["resource"] = "subagent";
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStart>) {
          o["tool_name"] = e.tool;
          o["tool"] = e.tool;
          o["file_path"] = string_or_null(e.args, "file_path");
          // Reads back the value just stored, so file_reference always equals file_path, null
          // included.
          o["file_reference"] = o["file_path"];
          o["command"] = string_or_null(e.args, "command");
          // Unlike command itself, content falls back to an empty string when the command is null.
          o["content"] = o["command"].is_string() ? o["command"] : Json("");
          o["msg_timestamp_ms"] = ms;
          o["resource"] = "tool_call";
          o["usage_pct"] = 0.0;
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallEnd>) {
          o["tool_name"] = e.tool;
          o["tool"] = e.tool;
          o["content"] = e.result.content;
          o["output"] = e.result.content;
          // Fixed scores: an error result gives 0.3 and any other result gives 0.9.
          o["quality_score"] = e.result.is_error ? 0.3 : 0.9;
          o["msg_timestamp_ms"] = ms;
          // Priced at 0.000003 per token, so 1000 tokens give 0.003.
          o["cost_per_turn"] = sdk::json_number(static_cast<double>(e.result.token_count) * 0.000003);
        } else if constexpr (std::is_same_v<E, AgentEvent::MessageSent>) {
          const auto* text = std::get_if<sdk::MessageContent::Text>(&e.content.kind);
          // Non-text message content yields no observation at all.
          if (text == nullptr) return std::nullopt;
          o["content"] = text->text;
          o["original_task"] = text->text;
          o["current_output"] = text->text;
          o["agent_output"] = text->text;
          o["msg_timestamp_ms"] = ms;
        } else if constexpr (std::is_same_v<E, AgentEvent::TokenUsage>) {
          o["model"] = e.model;
          // saturating_add keeps the total at the maximum instead of wrapping when input plus
          // output overflows.
          o["task"] = fmt::format("{} tokens used", sdk::saturating_add(e.input, e.output));
          o["msg_timestamp_ms"] = ms;
          // Input is priced at 3 and output at 15 per million tokens: 2000 in and 1000 out give
          // (6000 + 15000) / 1000000 = 0.021.
          o["cost_per_turn"] = sdk::json_number(
              (static_cast<double>(e.input) * 3.0 + static_cast<double>(e.output) * 15.0) / 1000000.0);
          // A turn with no output tokens scores 0.5; any other turn scores 0.8.
          o["quality_score"] = e.output == 0 ? 0.5 : 0.8;
        } else if constexpr (std::is_same_v<E, AgentEvent::ContextPressure>) {
          o["context_pressure"] = sdk::json_number(e.current_ratio);
          o["context_ratio"] = sdk::json_number(e.current_ratio);
          // The ratio scaled to a percentage, so 0.85 becomes 85.
          o["usage_pct"] = sdk::json_number(e.current_ratio * 100.0);
          o["resource"] = "context_window";
          o["msg_timestamp_ms"] = ms;
        } else if constexpr (std::is_same_v<E, AgentEvent::OutputDelta>) {
          if (e.text.empty()) return std::nullopt;
          o["agent_output"] = e.text;
          o["content"] = e.text;
          o["current_output"] = e.text;
          o["msg_timestamp_ms"] = ms;
          o["quality_score"] = 0.7;
        } else {
          // Every kind without a branch above gives no observation.
          return std::nullopt;
        }
        return o;
      },
      event.kind);
}

}  // namespace zevra::server::ingest
