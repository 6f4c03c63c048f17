/*
 * Turns each finished tool call into a display record. A pass over the events keeps the latest
 * start per agent id. Each end looks up that start: when the start names the same tool, its
 * arguments give the display text; otherwise the text is guessed from the result's first line. The
 * result is written shortened to 300 bytes plus its total length.
 */
#include "analysis/tool_instances.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "analysis/entry_text.hpp"
#include "analysis/object_text.hpp"
#include "analysis/tool_detail.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// Results up to this many bytes are written whole.
constexpr std::size_t kResultLimit = 300;

// The text up to the first line feed, without it and without one carriage
// return directly before it.
std::string_view first_line(std::string_view c) {
  const std::size_t lf = c.find('\n');
  if (lf == std::string_view::npos) return c;
  std::string_view line = c.substr(0, lf);
  // Only one carriage return directly before the line feed is dropped.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string joined(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

void write_result(std::string& out, const std::string& content) {
  if (content.size() <= kResultLimit) {
    sdk::write_json_string(out, content);
    return;
  }
  // An over-long result keeps a UTF-8 prefix bounded by the limit and notes its byte size. For
  // example, a 1200-byte result ends with "... [1200 total chars]".
  std::string text(utf8_prefix(content, kResultLimit));
  fmt::format_to(std::back_inserter(text), "... [{} total chars]", content.size());
  sdk::write_json_string(out, text);
}

// Points into the events being walked, so an entry is valid only during write_tool_instances.
struct PendingStart {
  const Json* args;
  const std::string* tool;
};

}  // namespace

std::string extract_args_from_result(std::string_view tool, std::string_view content) {
  const std::string_view line = first_line(content);
  if (tool == "Read" || tool == "Glob" || tool == "Grep") {
    return joined(tool, ": ") + cut_with_ellipsis(line, 80);
  }
  if (tool == "Edit" || tool == "Write") {
    // The first line is shown as is only when it is non-empty and under 100 bytes.
    if (!line.empty() && line.size() < 100) return std::string(line);
    return joined(tool, " completed");
  }
  if (tool == "Bash" || tool == "PowerShell") {
    if (line.empty()) return joined(tool, " executed");
    return "$ " + cut_with_ellipsis(line, 80);
  }
  if (tool == "WebFetch" || tool == "WebSearch") return joined(tool, " completed");
  // Other tools show their first line only when it is non-empty and under 80 bytes.
  if (!line.empty() && line.size() < 80) return joined(tool, ": ") + std::string(line);
  return joined(tool, " completed");
}

void write_tool_instances(std::string& out, std::span<const AgentEvent> events) {
  out.push_back('[');
  bool first = true;
  std::unordered_map<std::string_view, PendingStart> pending;
  std::uint64_t seq = 0;
  for (const AgentEvent& ev : events) {
    // seq counts every event, not only tool ends, so it is the end's 1-based position in the list.
    ++seq;
    if (const auto* start = ev.get_if<AgentEvent::ToolCallStart>()) {
      // A later start for the same agent replaces the earlier pending one.
      pending.insert_or_assign(start->agent_id, PendingStart{&start->args, &start->tool});
      continue;
    }
    const auto* end = ev.get_if<AgentEvent::ToolCallEnd>();
    if (end == nullptr) continue;

    std::string args_display;
    auto it = pending.find(end->agent_id);
    // The start's tool name must equal the end's tool name for its arguments to be used.
    if (it != pending.end() && *it->second.tool == end->tool) {
      args_display = format_tool_detail(end->tool, *it->second.args);
    } else {
      args_display = extract_args_from_result(end->tool, end->result.content);
    }
    // The pending start is dropped even when the tools differ, so each start serves at most one
    // end.
    if (it != pending.end()) pending.erase(it);

    if (!first) out.push_back(',');
    first = false;
    const sdk::ToolResult& r = end->result;
    ObjectText o(out);
    o.text("args_display", args_display).count("duration_ms", r.duration_ms).boolean("is_error", r.is_error);
    write_result(o.member("result"), r.content);
    // result_full_len is the byte length before any shortening.
    o.count("result_full_len", r.content.size()).count("seq", seq).time("time", end->timestamp);
    o.count("token_count", r.token_count).text("tool", end->tool).close();
  }
  out.push_back(']');
}

Json build_tool_instances(std::span<const AgentEvent> events) {
  std::string text;
  write_tool_instances(text, events);
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
