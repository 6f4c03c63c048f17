/*
 * Finds each user prompt in the event list and summarises what followed it. For each prompt it
 * scans forward to the end of the prompt's window. During the scan it builds the text of the tool
 * records and sums the token usage, then writes one record object with ObjectText. The k-th prompt
 * takes its text from the k-th history entry, so the count of prompts found so far, k, must match
 * that order.
 */
#include "analysis/prompt_instances.hpp"

#include "analysis/entry_text.hpp"
#include "analysis/object_text.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::AgentEvent;
using sdk::Json;

// The prompt text of an event, or nullptr when the event is no prompt.
const std::string* prompt_text(const AgentEvent& ev) {
  const auto* m = ev.get_if<AgentEvent::MessageSent>();
  // The sender must be exactly "user". Other senders are not prompts and do not close a window.
  if (m == nullptr || m->from != "user") return nullptr;
  const auto* text = std::get_if<sdk::MessageContent::Text>(&m->content.kind);
  // A user message with non-text or empty content is not a prompt, but ends_window still treats it
  // as a window end.
  if (text == nullptr || text->text.empty()) return nullptr;
  return &text->text;
}

bool ends_window(const AgentEvent& ev) {
  if (ev.is<AgentEvent::Started>() || ev.is<AgentEvent::Completed>()) return true;
  const auto* m = ev.get_if<AgentEvent::MessageSent>();
  return m != nullptr && m->from == "user";
}

}  // namespace

void write_prompt_instances(std::string& out, std::span<const AgentEvent> events,
                            std::span<const std::string> prompt_history) {
  out.push_back('[');
  std::size_t k = 0;
  std::string tools;
  for (std::size_t p = 0; p < events.size(); ++p) {
    const std::string* own_text = prompt_text(events[p]);
    if (own_text == nullptr) continue;

    tools.clear();
    std::uint64_t tool_calls = 0;
    std::uint64_t tokens = 0;
    // This is the duration of the first finished tool call in the window, not the time between
    // events. It stays empty when the window has no tool end.
    std::optional<std::uint64_t> latency;
    for (std::size_t i = p + 1; i < events.size(); ++i) {
      const AgentEvent& ev = events[i];
      if (ends_window(ev)) break;
      if (const auto* end = ev.get_if<AgentEvent::ToolCallEnd>()) {
        if (!latency) latency = end->result.duration_ms;
        // The post-increment puts a comma before every tool object but the first.
        if (tool_calls++ > 0) tools.push_back(',');
        ObjectText t(tools);
        t.count("duration_ms", end->result.duration_ms).boolean("is_error", end->result.is_error);
        t.text("tool", end->tool).close();
      } else if (const auto* usage = ev.get_if<AgentEvent::TokenUsage>()) {
        tokens = add_counts(tokens, add_counts(usage->input, usage->output));
      }
    }

    // With 2 history entries and 3 prompts, the third prompt falls back to its event's own text.
    const std::string& text = k < prompt_history.size() ? prompt_history[k] : *own_text;
    ++k;
    // k was already incremented, so k > 1 means a record has been written before.
    if (k > 1) out.push_back(',');
    ObjectText r(out);
    // The estimate is made from the text's length in bytes.
    r.count("estimated_input_tokens", estimate_tokens(text.size()));
    if (latency) {
      r.count("first_response_latency_ms", *latency);
    } else {
      r.null("first_response_latency_ms");
    }
    // index is the 1-based prompt number. seq on the next line is the 1-based position of the
    // prompt's event.
    r.count("following_tokens", tokens).count("following_tool_calls", tool_calls).count("index", k);
    r.count("seq", p + 1).text("text", text).count("text_len", text.size()).time("time", events[p].timestamp());
    // The tool objects were already written as JSON text, so they are copied raw inside the
    // brackets.
    std::string& after = r.member("tools_after");
    after.push_back('[');
    after.append(tools);
    after.push_back(']');
    r.close();
  }
  out.push_back(']');
}

Json build_prompt_instances(std::span<const AgentEvent> events, std::span<const std::string> prompt_history) {
  std::string text;
  write_prompt_instances(text, events, prompt_history);
  // Parses the written text back into a value.
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
