/*
 * Writes the display log of a session's events as JSON text, one object per event with keys in
 * sorted order. `write_full_event_log` walks the events in stored order and numbers each one. It
 * asks `write_entry` for its object and takes back the comma when an event gives no entry.
 * `has_log_entry` repeats the skip rules so callers can count entries before the log is written,
 * and `build_full_event_log` parses the text into a `Json`.
 */
#include "analysis/event_log.hpp"

#include <fmt/format.h>

#include "analysis/entry_text.hpp"
#include "analysis/object_text.hpp"
#include "analysis/tool_detail.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// The limit is in bytes; longer tool results are cut at a character boundary and marked with how
// much was left out.
constexpr std::size_t kResultLimit = 500;

void write_result(std::string& out, const std::string& content) {
  if (content.size() <= kResultLimit) {
    sdk::write_json_string(out, content);
    return;
  }
  const std::string_view head = utf8_prefix(content, kResultLimit);
  std::string text(head);
  // For an 800-byte result the head is at most 500 bytes, so the note reads "... [300 more
  // chars]"; the number counts bytes, not characters, and grows when the cut backs up over a split
  // UTF-8 sequence.
  fmt::format_to(std::back_inserter(text), "... [{} more chars]", content.size() - head.size());
  sdk::write_json_string(out, text);
}

// Writes the entry of one event (keys in sorted order); false when the event
// gives none.
bool write_entry(std::string& out, const AgentEvent& ev, std::uint64_t seq) {
  const sdk::Timestamp& t = ev.timestamp();
  // The skip rules for these two kinds return before any `ObjectText` is opened, so nothing is
  // appended on a skip; `has_log_entry` must keep exactly the same rules.
  if (const auto* k = ev.get_if<AgentEvent::MessageSent>()) {
    const auto* text = std::get_if<sdk::MessageContent::Text>(&k->content.kind);
    if (text == nullptr || text->text.empty()) return false;
    ObjectText o(out);
    o.count("estimated_tokens", estimate_tokens(text->text.size())).text("from", k->from).text("icon", "💬");
    o.count("seq", seq).text("text", text->text).count("text_len", text->text.size()).time("time", t);
    std::string& to = o.member("to");
    to.push_back('[');
    for (std::size_t i = 0; i < k->to.size(); ++i) {
      if (i > 0) to.push_back(',');
      sdk::write_json_string(to, k->to[i]);
    }
    to.push_back(']');
    o.text("type", "user_prompt").close();
    return true;
  }
  if (const auto* k = ev.get_if<AgentEvent::OutputDelta>()) {
    // Deltas that begin with "[" are skipped along with empty ones.
    if (k->text.empty() || k->text.front() == '[') return false;
    ObjectText o(out);
    o.text("agent_id", k->agent_id).text("icon", "→").count("seq", seq).text("text", k->text);
    o.count("text_len", k->text.size()).time("time", t).text("type", "output").close();
    return true;
  }

  // Every remaining kind gives an entry, so from here on the function always returns true.
  ObjectText o(out);
  if (const auto* k = ev.get_if<AgentEvent::Started>()) {
    o.text("agent_id", k->agent_id).text("icon", "▶").count("seq", seq).text("task", k->task).time("time", t);
    o.text("type", "session_start");
  } else if (const auto* k = ev.get_if<AgentEvent::Completed>()) {
    o.text("agent_id", k->agent_id).text("icon", "✓").count("seq", seq).text("summary", k->summary);
    o.time("time", t).text("type", "session_end");
  } else if (const auto* k = ev.get_if<AgentEvent::Failed>()) {
    o.text("agent_id", k->agent_id).text("error", k->error).text("icon", "✗").count("seq", seq);
    o.time("time", t).text("type", "session_failed");
  } else if (const auto* k = ev.get_if<AgentEvent::Forked>()) {
    o.text("child", k->child_id).text("icon", "⑂").text("parent", k->parent_id).count("seq", seq);
    o.text("task", k->task).time("time", t).text("type", "subagent_fork");
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallStart>()) {
    o.text("agent_id", k->agent_id).value("args", k->args).text("args_display", format_tool_detail(k->tool, k->args));
    o.text("icon", "→").count("seq", seq).time("time", t).text("tool", k->tool).text("type", "tool_start");
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallEnd>()) {
    const sdk::ToolResult& r = k->result;
    o.text("agent_id", k->agent_id).count("duration_ms", r.duration_ms).text("icon", r.is_error ? "✗" : "←");
    o.boolean("is_error", r.is_error);
    write_result(o.member("result"), r.content);
    o.count("result_full_len", r.content.size()).count("seq", seq).text("status", r.is_error ? "FAILED" : "ok");
    o.time("time", t).count("token_count", r.token_count).text("tool", k->tool).text("type", "tool_end");
  } else if (const auto* k = ev.get_if<AgentEvent::TokenUsage>()) {
    o.text("agent_id", k->agent_id).count("cache_read", k->cache_read).count("cache_write", k->cache_write);
    o.text("icon", "📊").count("input_tokens", k->input).text("model", k->model).count("output_tokens", k->output);
    o.count("seq", seq).time("time", t).count("total", add_counts(k->input, k->output)).text("type", "token_usage");
  } else if (const auto* k = ev.get_if<AgentEvent::ContextPressure>()) {
    o.text("agent_id", k->agent_id).number("current_ratio", k->current_ratio).text("icon", "📐");
    o.count("pressure_pct", ratio_percent(k->current_ratio)).count("seq", seq).time("time", t);
    o.number("trend", k->trend).text("type", "context_pressure");
  } else {
    // Thinking, cached tool calls, received messages, state transitions and
    // finished outputs: shown whole in their JSON form.
    sdk::Result<Json> raw = ev.serialize();
    // If the event cannot be serialized, "raw" is an empty object; these entries carry an empty
    // "time" rather than the event's timestamp.
    o.text("icon", "●").value("raw", raw ? *raw : Json::object()).count("seq", seq).text("time", "");
    o.text("type", "other");
  }
  o.close();
  return true;
}

}  // namespace

// `write_analysis` uses this to write "event_count" before the log, so it must agree with
// `write_entry` on which events are skipped.
bool has_log_entry(const AgentEvent& ev) {
  if (const auto* k = ev.get_if<AgentEvent::MessageSent>()) {
    const auto* text = std::get_if<sdk::MessageContent::Text>(&k->content.kind);
    return text != nullptr && !text->text.empty();
  }
  if (const auto* k = ev.get_if<AgentEvent::OutputDelta>()) return !k->text.empty() && k->text.front() != '[';
  return true;
}

std::size_t write_full_event_log(std::string& out, std::span<const AgentEvent> events) {
  out.push_back('[');
  std::size_t entries = 0;
  std::uint64_t seq = 0;
  for (const AgentEvent& ev : events) {
    // The number advances even for skipped events, so the seq of a shown entry is its 1-based
    // position among all stored events.
    ++seq;
    // The comma goes in before the entry is tried. For entries A, skipped B, C: after A comes ",",
    // B writes nothing and the comma is cut back, then C gives "[{A},{C}]". While no entry exists
    // no comma is written, so nothing needs taking back.
    if (entries > 0) out.push_back(',');
    const std::size_t mark = out.size();
    if (write_entry(out, ev, seq)) {
      ++entries;
    } else if (entries > 0) {
      out.resize(mark - 1);  // take back the separator
    }
  }
  out.push_back(']');
  return entries;
}

Json build_full_event_log(std::span<const AgentEvent> events) {
  std::string text;
  write_full_event_log(text, events);
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
