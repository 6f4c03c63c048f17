#include "analysis/prompt_instances.hpp"

#include "analysis/entry_text.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// The prompt text of an event, or nullptr when the event is no prompt.
const std::string* prompt_text(const AgentEvent& ev) {
  const auto* m = ev.get_if<AgentEvent::MessageSent>();
  if (m == nullptr || m->from != "user") return nullptr;
  const auto* text = std::get_if<sdk::MessageContent::Text>(&m->content.kind);
  if (text == nullptr || text->text.empty()) return nullptr;
  return &text->text;
}

bool ends_window(const AgentEvent& ev) {
  if (ev.is<AgentEvent::Started>() || ev.is<AgentEvent::Completed>()) return true;
  const auto* m = ev.get_if<AgentEvent::MessageSent>();
  return m != nullptr && m->from == "user";
}

}  // namespace

Json build_prompt_instances(std::span<const AgentEvent> events, std::span<const std::string> prompt_history) {
  Json out = Json::array();
  std::size_t k = 0;
  for (std::size_t p = 0; p < events.size(); ++p) {
    const std::string* own_text = prompt_text(events[p]);
    if (own_text == nullptr) continue;

    Json tools = Json::array();
    std::uint64_t tokens = 0;
    Json latency = nullptr;
    for (std::size_t i = p + 1; i < events.size(); ++i) {
      const AgentEvent& ev = events[i];
      if (ends_window(ev)) break;
      if (const auto* end = ev.get_if<AgentEvent::ToolCallEnd>()) {
        if (latency.is_null()) latency = end->result.duration_ms;
        Json t = Json::object();
        t["tool"] = end->tool;
        t["is_error"] = end->result.is_error;
        t["duration_ms"] = end->result.duration_ms;
        tools.push_back(std::move(t));
      } else if (const auto* usage = ev.get_if<AgentEvent::TokenUsage>()) {
        tokens = add_counts(tokens, add_counts(usage->input, usage->output));
      }
    }

    const std::string& text = k < prompt_history.size() ? prompt_history[k] : *own_text;
    ++k;
    Json r = Json::object();
    r["seq"] = std::uint64_t{p + 1};
    r["index"] = std::uint64_t{k};
    r["time"] = record_time(events[p].timestamp());
    r["text"] = text;
    r["text_len"] = std::uint64_t{text.size()};
    r["estimated_input_tokens"] = estimate_tokens(text.size());
    r["following_tool_calls"] = std::uint64_t{tools.size()};
    r["following_tokens"] = tokens;
    r["first_response_latency_ms"] = std::move(latency);
    r["tools_after"] = std::move(tools);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zevra::server::sessions
