#include "analysis/event_log.hpp"

#include <fmt/format.h>

#include "analysis/entry_text.hpp"
#include "analysis/tool_detail.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

constexpr std::size_t kResultLimit = 500;

Json result_text(const std::string& content) {
  if (content.size() <= kResultLimit) return content;
  const std::string_view head = utf8_prefix(content, kResultLimit);
  std::string out(head);
  out += fmt::format("... [{} more chars]", content.size() - head.size());
  return out;
}

// The entry of one event, or null when the event gives none.
Json entry_of(const AgentEvent& ev, std::uint64_t seq) {
  Json e = Json::object();
  e["seq"] = seq;
  auto put = [&](std::string_view type, std::string_view icon) {
    e["type"] = type;
    e["icon"] = icon;
    e["time"] = record_time(ev.timestamp());
  };

  if (const auto* k = ev.get_if<AgentEvent::Started>()) {
    put("session_start", "▶");
    e["agent_id"] = k->agent_id;
    e["task"] = k->task;
  } else if (const auto* k = ev.get_if<AgentEvent::Completed>()) {
    put("session_end", "✓");
    e["agent_id"] = k->agent_id;
    e["summary"] = k->summary;
  } else if (const auto* k = ev.get_if<AgentEvent::Failed>()) {
    put("session_failed", "✗");
    e["agent_id"] = k->agent_id;
    e["error"] = k->error;
  } else if (const auto* k = ev.get_if<AgentEvent::Forked>()) {
    put("subagent_fork", "⑂");
    e["parent"] = k->parent_id;
    e["child"] = k->child_id;
    e["task"] = k->task;
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallStart>()) {
    put("tool_start", "→");
    e["agent_id"] = k->agent_id;
    e["tool"] = k->tool;
    e["args"] = k->args;
    e["args_display"] = format_tool_detail(k->tool, k->args);
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallEnd>()) {
    const bool failed = k->result.is_error;
    put("tool_end", failed ? "✗" : "←");
    e["agent_id"] = k->agent_id;
    e["tool"] = k->tool;
    e["status"] = failed ? "FAILED" : "ok";
    e["is_error"] = failed;
    e["duration_ms"] = k->result.duration_ms;
    e["token_count"] = k->result.token_count;
    e["result"] = result_text(k->result.content);
    e["result_full_len"] = std::uint64_t{k->result.content.size()};
  } else if (const auto* k = ev.get_if<AgentEvent::MessageSent>()) {
    const auto* text = std::get_if<sdk::MessageContent::Text>(&k->content.kind);
    if (text == nullptr || text->text.empty()) return nullptr;
    put("user_prompt", "💬");
    e["from"] = k->from;
    e["to"] = k->to;
    e["text"] = text->text;
    e["text_len"] = std::uint64_t{text->text.size()};
    e["estimated_tokens"] = estimate_tokens(text->text.size());
  } else if (const auto* k = ev.get_if<AgentEvent::TokenUsage>()) {
    put("token_usage", "📊");
    e["agent_id"] = k->agent_id;
    e["input_tokens"] = k->input;
    e["output_tokens"] = k->output;
    e["cache_read"] = k->cache_read;
    e["cache_write"] = k->cache_write;
    e["model"] = k->model;
    e["total"] = add_counts(k->input, k->output);
  } else if (const auto* k = ev.get_if<AgentEvent::ContextPressure>()) {
    put("context_pressure", "📐");
    e["agent_id"] = k->agent_id;
    e["current_ratio"] = sdk::json_number(k->current_ratio);
    e["pressure_pct"] = ratio_percent(k->current_ratio);
    e["trend"] = sdk::json_number(k->trend);
  } else if (const auto* k = ev.get_if<AgentEvent::OutputDelta>()) {
    if (k->text.empty() || k->text.front() == '[') return nullptr;
    put("output", "→");
    e["agent_id"] = k->agent_id;
    e["text"] = k->text;
    e["text_len"] = std::uint64_t{k->text.size()};
  } else {
    // Thinking, cached tool calls, received messages, state transitions and
    // finished outputs: shown whole in their JSON form.
    e["type"] = "other";
    e["icon"] = "●";
    e["time"] = "";
    sdk::Result<Json> raw = ev.serialize();
    e["raw"] = raw ? std::move(*raw) : Json::object();
  }
  return e;
}

}  // namespace

Json build_full_event_log(std::span<const AgentEvent> events) {
  Json log = Json::array();
  std::uint64_t seq = 0;
  for (const AgentEvent& ev : events) {
    ++seq;
    Json e = entry_of(ev, seq);
    if (!e.is_null()) log.push_back(std::move(e));
  }
  return log;
}

}  // namespace zevra::server::sessions
