#include "session/session_writer.hpp"

#include <optional>
#include <string_view>
#include <vector>
#include <utility>

namespace zevra::server {

namespace {

template <class List>
void drop_oldest_over(List& list, std::size_t limit) {
  if (list.size() > limit) list.erase(list.begin());
}

/// After the per-step trim: the oldest entries past the ceiling.
void cap_at_ceiling(std::vector<sdk::Json>& list) {
  if (list.size() > kResultListCeiling)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kResultListCeiling));
}

void append_copies(std::vector<sdk::Json>& list, std::span<const sdk::Json> items) {
  list.insert(list.end(), items.begin(), items.end());
}

/// The text between the first and the second single quote, when there are two.
std::optional<std::string_view> quoted_tool(std::string_view description) {
  const std::size_t open = description.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = description.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return description.substr(open + 1, close - open - 1);
}

}  // namespace

void push_event(SessionState& s, sdk::AgentEvent event) {
  s.events.push_back(std::move(event));
  if (s.events.size() > kEventRingLimit) s.events.pop_front();
}

/// Sends a copy to the live listeners; with none subscribed (they subscribe
/// under the store's lock, which the caller holds) nothing is copied.
static void broadcast(const SessionState& s, const sdk::AgentEvent& event) {
  if (s.event_tx.receiver_count() > 0) s.event_tx.send(event);
}

void store_event(SessionState& s, sdk::AgentEvent event) {
  broadcast(s, event);
  push_event(s, std::move(event));
}

void store_event_with_hook(SessionState& s, sdk::AgentEvent event, std::string hook_name) {
  broadcast(s, event);
  s.events.push_back(std::move(event));
  s.hook_names.push_back(std::move(hook_name));
  if (s.events.size() > kEventRingLimit) {
    s.events.pop_front();
    // Never empty here: the name just added is in it.
    s.hook_names.pop_front();
  }
}

void append_observation(SessionState& s, sdk::Json observation, std::size_t limit) {
  s.observations.push_back(std::move(observation));
  if (s.observations.size() > limit) s.observations.pop_front();
}

void record_findings(SessionState& s, const StepFindings& findings, bool mark_reported) {
  append_copies(s.detections, findings.detections);
  append_copies(s.strategy_outcomes, findings.strategies);
  append_copies(s.interventions, findings.interventions);
  if (mark_reported) {
    for (const sdk::Json& item : findings.detections) {
      const sdk::Json* category_value = sdk::find_member(item, "category");
      if (!category_value) continue;
      const auto category = sdk::read_string(*category_value);
      if (!category) continue;
      s.reported_categories.emplace(*category);
      if (*category != "loop") continue;
      const sdk::Json* description = sdk::find_member(item, "description");
      if (!description) continue;
      if (auto text = sdk::read_string(*description)) {
        if (auto tool = quoted_tool(*text)) s.reported_loop_tools.emplace(*tool);
      }
    }
  }
  for (auto* list : {&s.detections, &s.strategy_outcomes, &s.interventions}) {
    drop_oldest_over(*list, kResultListLimit);
    cap_at_ceiling(*list);
  }
}

void append_prompt(SessionState& s, std::string prompt) {
  s.prompt_history.push_back(std::move(prompt));
  drop_oldest_over(s.prompt_history, kPromptHistoryLimit);
}

void add_tool_count(SessionState& s, ToolCounter counter, std::string_view tool, std::uint64_t n) {
  auto& counts = counter == ToolCounter::Calls ? s.tool_counts : s.tool_errors;
  auto& count = counts.try_emplace(std::string(tool), 0).first->second;
  count = sdk::saturating_add(count, n);
}

void append_pressure(SessionState& s, double ratio) { s.context_pressure_history.push_back(ratio); }

}  // namespace zevra::server
