/*
 * Groups a session's events by the hook that produced them and writes the groups as a JSON array.
 * `write_hook_trace` uses the recorded hook names when there are enough of them, otherwise
 * `derived_hook_name` maps each event kind to a hook. Each event's object is appended to its
 * group's text as it is met. Groups whose names are in the known table come out first in table
 * order, then the remaining names in alphabetical order with a generic description.
 * `build_hook_trace` parses the text into a `Json`.
 */
#include "analysis/hook_trace.hpp"

#include <map>

#include "analysis/entry_text.hpp"
#include "analysis/object_text.hpp"
#include "analysis/tool_detail.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// Result and message previews are cut to this many bytes on a character boundary, with "..."
// added.
constexpr std::size_t kPreviewLimit = 200;

struct KnownHook {
  std::string_view name;
  std::string_view description;
};

// PostCompact has no description of its own.
constexpr KnownHook kKnownHooks[] = {
    {"SessionStart", "Session begins — first contact from agent"},
    {"UserPromptSubmit", "User submitted a prompt/message"},
    {"PreToolUse", "Tool is about to be called (before execution)"},
    {"PostToolUse", "Tool finished executing (result available)"},
    {"PostToolUseFailure", "Tool execution failed"},
    {"PreCompact", "Context compaction about to occur"},
    {"PostCompact", "Other event"},
    {"Notification", "Agent sent a notification"},
    {"SubagentStart", "Subagent was forked/spawned"},
    {"SubagentStop", "Subagent finished"},
    {"Transcript", "Transcript summary data received (tokens, model)"},
    {"SessionEnd", "Session ended normally"},
    {"Stop", "Agent was stopped"},
    {"StopFailure", "Session ended with error"},
};

// The description of any hook name not in the known table, including the "Other" of underived
// kinds.
constexpr std::string_view kOtherDescription = "Hook event";

// The entries of one hook, already written and joined by commas.
struct Group {
  // The entries are kept as finished text so each group can be wrapped in its object once the
  // counting is done.
  std::string entries;
  std::uint64_t count = 0;
};

// This entry form is shorter than the event log's: previews instead of full texts, and the
// fallback shows the event's debug text without a time.
void write_entry(std::string& out, const AgentEvent& ev, std::uint64_t seq) {
  const sdk::Timestamp& t = ev.timestamp();
  ObjectText o(out);
  if (const auto* k = ev.get_if<AgentEvent::Started>()) {
    o.text("detail", k->task).count("seq", seq).time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::Completed>()) {
    o.text("detail", k->summary).count("seq", seq).time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::Failed>()) {
    o.text("detail", k->error).count("seq", seq).time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::Forked>()) {
    o.text("child", k->child_id).count("seq", seq).text("task", k->task).time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallStart>()) {
    o.text("args_display", format_tool_detail(k->tool, k->args)).count("seq", seq).time("time", t);
    o.text("tool", k->tool);
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallEnd>()) {
    const sdk::ToolResult& r = k->result;
    o.count("duration_ms", r.duration_ms).boolean("is_error", r.is_error);
    o.text("result_preview", cut_with_ellipsis(r.content, kPreviewLimit)).count("seq", seq).time("time", t);
    o.count("token_count", r.token_count).text("tool", k->tool);
  } else if (const auto* k = ev.get_if<AgentEvent::MessageSent>()) {
    const auto* text = std::get_if<sdk::MessageContent::Text>(&k->content.kind);
    o.text("from", k->from).count("seq", seq);
    // A message whose content is not text shows an empty text rather than being dropped.
    o.text("text", text ? cut_with_ellipsis(text->text, kPreviewLimit) : std::string()).time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::TokenUsage>()) {
    o.count("input", k->input).text("model", k->model).count("output", k->output).count("seq", seq);
    o.time("time", t);
  } else if (const auto* k = ev.get_if<AgentEvent::ContextPressure>()) {
    o.count("pressure_pct", ratio_percent(k->current_ratio)).count("seq", seq).time("time", t);
  } else {
    o.text("detail", ev.debug_text()).count("seq", seq);
  }
  o.close();
}

void write_group(std::string& out, std::string_view hook, std::string_view description, const Group& g) {
  ObjectText o(out);
  o.count("count", g.count).text("description", description);
  std::string& events = o.member("events");
  events.push_back('[');
  events.append(g.entries);
  events.push_back(']');
  o.text("hook", hook).close();
}

}  // namespace

// Only hook names from this list can be derived, so "PostCompact" and "Stop" appear only when
// recorded; "Other" is not in the known table and falls among the remaining names.
std::string_view derived_hook_name(const AgentEvent& ev) {
  if (ev.is<AgentEvent::Started>()) return "SessionStart";
  if (ev.is<AgentEvent::Completed>()) return "SessionEnd";
  if (ev.is<AgentEvent::Failed>()) return "StopFailure";
  if (ev.is<AgentEvent::Forked>()) return "SubagentStart";
  if (ev.is<AgentEvent::ToolCallStart>()) return "PreToolUse";
  if (const auto* k = ev.get_if<AgentEvent::ToolCallEnd>())
    return k->result.is_error ? "PostToolUseFailure" : "PostToolUse";
  if (ev.is<AgentEvent::MessageSent>()) return "UserPromptSubmit";
  if (ev.is<AgentEvent::TokenUsage>()) return "Transcript";
  if (ev.is<AgentEvent::ContextPressure>()) return "PreCompact";
  if (ev.is<AgentEvent::OutputDelta>()) return "Notification";
  return "Other";
}

void write_hook_trace(std::string& out, std::span<const AgentEvent> events, std::span<const std::string> hook_names) {
  // With 3 names for 4 events every hook is derived; names beyond the number of events are
  // ignored.
  const bool recorded = hook_names.size() >= events.size();
  // The transparent comparator lets `find` take a `string_view` without building a string; only a
  // new group copies its name as the key.
  std::map<std::string, Group, std::less<>> groups;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string_view name = recorded ? std::string_view(hook_names[i]) : derived_hook_name(events[i]);
    auto it = groups.find(name);
    if (it == groups.end()) it = groups.emplace(std::string(name), Group{}).first;
    Group& g = it->second;
    // The post-increment puts a comma before every entry but the first of its group.
    if (g.count++ > 0) g.entries.push_back(',');
    // The seq is the 1-based stored position, the same numbering as the event log's.
    write_entry(g.entries, events[i], i + 1);
  }

  out.push_back('[');
  bool first = true;
  auto emit = [&](std::string_view hook, std::string_view description, const Group& g) {
    if (!first) out.push_back(',');
    first = false;
    write_group(out, hook, description, g);
  };
  // Erasing each known group after it is written leaves only the other names, which the second
  // loop writes in the map's alphabetical order.
  for (const KnownHook& h : kKnownHooks) {
    auto it = groups.find(h.name);
    if (it == groups.end()) continue;
    emit(h.name, h.description, it->second);
    groups.erase(it);
  }
  for (const auto& [name, g] : groups) emit(name, kOtherDescription, g);
  out.push_back(']');
}

Json build_hook_trace(std::span<const AgentEvent> events, std::span<const std::string> hook_names) {
  std::string text;
  write_hook_trace(text, events, hook_names);
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
