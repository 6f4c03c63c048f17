#include "analysis/hook_trace.hpp"

#include <map>
#include <vector>

#include "analysis/entry_text.hpp"
#include "analysis/tool_detail.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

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

constexpr std::string_view kOtherDescription = "Hook event";

Json entry_of(const AgentEvent& ev, std::uint64_t seq) {
  Json e = Json::object();
  e["seq"] = seq;
  auto timed = [&] { e["time"] = record_time(ev.timestamp()); };

  if (const auto* k = ev.get_if<AgentEvent::Started>()) {
    timed();
    e["detail"] = k->task;
  } else if (const auto* k = ev.get_if<AgentEvent::Completed>()) {
    timed();
    e["detail"] = k->summary;
  } else if (const auto* k = ev.get_if<AgentEvent::Failed>()) {
    timed();
    e["detail"] = k->error;
  } else if (const auto* k = ev.get_if<AgentEvent::Forked>()) {
    timed();
    e["child"] = k->child_id;
    e["task"] = k->task;
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallStart>()) {
    timed();
    e["tool"] = k->tool;
    e["args_display"] = format_tool_detail(k->tool, k->args);
  } else if (const auto* k = ev.get_if<AgentEvent::ToolCallEnd>()) {
    timed();
    e["tool"] = k->tool;
    e["is_error"] = k->result.is_error;
    e["duration_ms"] = k->result.duration_ms;
    e["token_count"] = k->result.token_count;
    e["result_preview"] = cut_with_ellipsis(k->result.content, kPreviewLimit);
  } else if (const auto* k = ev.get_if<AgentEvent::MessageSent>()) {
    timed();
    e["from"] = k->from;
    const auto* text = std::get_if<sdk::MessageContent::Text>(&k->content.kind);
    e["text"] = text ? cut_with_ellipsis(text->text, kPreviewLimit) : std::string();
  } else if (const auto* k = ev.get_if<AgentEvent::TokenUsage>()) {
    timed();
    e["input"] = k->input;
    e["output"] = k->output;
    e["model"] = k->model;
  } else if (const auto* k = ev.get_if<AgentEvent::ContextPressure>()) {
    timed();
    e["pressure_pct"] = ratio_percent(k->current_ratio);
  } else {
    e["detail"] = ev.debug_text();
  }
  return e;
}

}  // namespace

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

Json build_hook_trace(std::span<const AgentEvent> events, std::span<const std::string> hook_names) {
  const bool recorded = hook_names.size() >= events.size();
  std::map<std::string, Json, std::less<>> groups;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string_view name = recorded ? std::string_view(hook_names[i]) : derived_hook_name(events[i]);
    auto it = groups.find(name);
    if (it == groups.end()) it = groups.emplace(std::string(name), Json::array()).first;
    it->second.push_back(entry_of(events[i], i + 1));
  }

  Json out = Json::array();
  auto emit = [&out](std::string_view name, std::string_view description, Json&& entries) {
    Json g = Json::object();
    g["hook"] = name;
    g["description"] = description;
    g["count"] = std::uint64_t{entries.size()};
    g["events"] = std::move(entries);
    out.push_back(std::move(g));
  };
  for (const KnownHook& h : kKnownHooks) {
    auto it = groups.find(h.name);
    if (it == groups.end()) continue;
    emit(h.name, h.description, std::move(it->second));
    groups.erase(it);
  }
  for (auto& [name, entries] : groups) emit(name, kOtherDescription, std::move(entries));
  return out;
}

}  // namespace zevra::server::sessions
