#include "session/session_writer.hpp"

#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

namespace zevra::server {

// The writer's way to the lists of a record that only it changes.
struct SessionListAccess {
  template <class Container>
  static Container& items(WriterOwnedList<Container>& list) {
    return list.items_;
  }
};

namespace {

/// An entry of a list inside the file's top object (an event, a prompt)
/// takes, besides its value, a line break, four spaces and a comma.
constexpr std::size_t kListEntryBytes = 6;
/// An event object sits two containers deep: the file's object, its list.
constexpr std::size_t kEventDepth = 2;
/// Scratch text beyond this is given back after use.
constexpr std::size_t kScratchKeep = std::size_t{1} << 20;

template <class List>
void drop_oldest_over(List& list, std::size_t limit) {
  if (list.size() > limit) list.erase(list.begin());
}

/// A per-thread text to measure JSON forms in, emptied.
std::string& scratch() {
  thread_local std::string text;
  text.clear();
  return text;
}

void release(std::string& text) {
  if (text.capacity() > kScratchKeep) std::string().swap(text);
}

/// The bytes the indented form of a compact JSON text takes when it starts
/// `depth` containers deep: every element and the closing bracket of every
/// non-empty container begin a line indented by two spaces per open
/// container, and a colon gains a space. Strings and scalars are written
/// alike in both forms.
std::size_t indented_bytes(std::string_view compact, std::size_t depth) {
  std::size_t bytes = compact.size();
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p < end) {
    switch (*p++) {
      case '"':
        // To the closing quote: the first one not escaped by an odd run of
        // backslashes.
        for (;;) {
          const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
          if (q == nullptr) return bytes;
          std::size_t backslashes = 0;
          while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
          p = q + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      case '{':
      case '[':
        if (p < end && (*p == '}' || *p == ']')) {
          ++p;  // empty: written as it is
          break;
        }
        ++depth;
        bytes += 1 + 2 * depth;
        break;
      case '}':
      case ']':
        --depth;
        bytes += 1 + 2 * depth;
        break;
      case ',':
        bytes += 1 + 2 * depth;
        break;
      case ':':
        bytes += 1;
        break;
      default:
        break;
    }
  }
  return bytes;
}

void push_size(EntryBytes& bytes, std::size_t size) {
  bytes.sizes.push_back(size);
  bytes.total += size;
}

/// Appends `entry`, which takes `size` file bytes, then drops the oldest
/// entries while the list holds more than `max_entries` or `max_bytes`.
/// Returns how many it dropped.
template <class List, class Entry>
std::size_t append_bounded(List& list, EntryBytes& bytes, Entry&& entry, std::size_t size, std::size_t max_entries,
                           std::size_t max_bytes) {
  list.push_back(std::forward<Entry>(entry));
  push_size(bytes, size);
  std::size_t dropped = 0;
  while (list.size() > max_entries || bytes.total > max_bytes) {
    list.erase(list.begin());
    bytes.total -= bytes.sizes.front();
    bytes.sizes.pop_front();
    ++dropped;
  }
  return dropped;
}

/// The ring's side of storing an event that takes `size` file bytes: how
/// many oldest events it dropped, or nullopt for an event that alone takes
/// more than kEventRingBytes and is not kept.
std::optional<std::size_t> keep_event(SessionState& s, sdk::AgentEvent&& event, std::size_t size) {
  if (size > kEventRingBytes) return std::nullopt;
  return append_bounded(SessionListAccess::items(s.events), s.event_bytes, std::move(event), size, kEventRingLimit,
                        kEventRingBytes);
}

/// The tools a counter holds under their own names: "(other tools)" takes
/// no place among them, so a full counter read back from its file keeps
/// every name whatever the order of reading.
std::size_t named_tools(const std::map<std::string, std::uint64_t>& counts) {
  return counts.size() - (counts.contains(std::string(kOtherToolsName)) ? 1 : 0);
}

std::size_t prompt_file_bytes(const std::string& prompt) { return text_file_bytes(prompt) + kListEntryBytes; }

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

std::size_t text_file_bytes(std::string_view text) {
  std::string& out = scratch();
  sdk::write_json_string(out, text);
  const std::size_t bytes = out.size();
  release(out);
  return bytes;
}

std::string bounded_text(std::string text, std::size_t max_bytes) {
  // A byte takes at most six file bytes (a control character's escape).
  if (text.size() * 6 + 2 <= max_bytes || text_file_bytes(text) <= max_bytes) return text;
  std::size_t used = 2;  // the quotes
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    char32_t cp;
    const std::size_t n = sdk::detail::decode_utf8(p, end, cp);
    const std::size_t bytes = text_file_bytes(std::string_view(p, n)) - 2;
    if (used + bytes > max_bytes) break;
    used += bytes;
    p += n;
  }
  text.resize(static_cast<std::size_t>(p - begin));
  return text;
}

std::size_t event_file_bytes(const sdk::AgentEvent& event) {
  std::string& text = scratch();
  std::size_t bytes = 0;
  if (event.serialize_text(text)) {
    bytes = indented_bytes(text, kEventDepth);
  } else {
    // No JSON form: the file leaves it out, but memory holds it all the same.
    text.clear();
    event.fmt(text);
    bytes = text.size();
  }
  release(text);
  return bytes + kListEntryBytes;
}

namespace {
std::optional<std::string> bounded_optional(std::optional<std::string> text) {
  if (text) *text = bounded_text(std::move(*text));
  return text;
}
}  // namespace

SessionState new_session(std::string id, std::string task, std::string agent_type, std::string preset) {
  return SessionState(bounded_text(std::move(id)), bounded_text(std::move(task)), bounded_text(std::move(agent_type)),
                      bounded_text(std::move(preset)));
}

void set_task(SessionState& s, std::string task) { s.task = bounded_text(std::move(task)); }

void set_model_name(SessionState& s, std::optional<std::string> model) {
  s.model_name = bounded_optional(std::move(model));
}

void set_stop_reason(SessionState& s, std::optional<std::string> reason, std::string_view suffix) {
  if (reason && !suffix.empty()) {
    const std::size_t suffix_bytes = text_file_bytes(suffix) - 2;  // no quotes of its own
    if (suffix_bytes < kSessionTextBytes) *reason = bounded_text(std::move(*reason), kSessionTextBytes - suffix_bytes);
    reason->append(suffix);
  }
  s.stop_reason = bounded_optional(std::move(reason));
}

void set_health_score(SessionState& s, std::optional<sdk::HealthScore> score) {
  if (score) score->agent_id = bounded_text(std::move(score->agent_id));
  s.health_score = std::move(score);
}

void push_event(SessionState& s, sdk::AgentEvent event) {
  const std::size_t size = event_file_bytes(event);
  (void)keep_event(s, std::move(event), size);
}

/// Sends a copy to the live listeners, which hold it at the size the ring
/// counts; with none subscribed (they subscribe under the store's lock, which
/// the caller holds) nothing is copied.
static void broadcast(const SessionState& s, const sdk::AgentEvent& event, std::size_t size) {
  if (s.event_tx.receiver_count() > 0) s.event_tx.send(event, size);
}

void store_event(SessionState& s, sdk::AgentEvent event) {
  const std::size_t size = event_file_bytes(event);
  broadcast(s, event, size);
  (void)keep_event(s, std::move(event), size);
}

void store_event_with_hook(SessionState& s, sdk::AgentEvent event, std::string hook_name) {
  const std::size_t size = event_file_bytes(event);
  broadcast(s, event, size);
  const std::optional<std::size_t> dropped = keep_event(s, std::move(event), size);
  if (!dropped) return;
  auto& hook_names = SessionListAccess::items(s.hook_names);
  hook_names.push_back(bounded_text(std::move(hook_name), kHookNameBytes));
  for (std::size_t i = 0; i < *dropped && !hook_names.empty(); ++i) hook_names.pop_front();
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
  prompt = bounded_text(std::move(prompt), kPromptHistoryBytes - kListEntryBytes);
  const std::size_t size = prompt_file_bytes(prompt);
  append_bounded(SessionListAccess::items(s.prompt_history), s.prompt_bytes, std::move(prompt), size,
                 kPromptHistoryLimit, kPromptHistoryBytes);
}

void add_tool_count(SessionState& s, ToolCounter counter, std::string_view tool, std::uint64_t n) {
  std::string name = bounded_text(std::string(tool), kToolNameBytes);
  const bool known = s.tool_counts.contains(name) || s.tool_errors.contains(name);
  if (!known && (named_tools(s.tool_counts) >= kToolNameLimit || named_tools(s.tool_errors) >= kToolNameLimit))
    name = kOtherToolsName;
  auto& counts = counter == ToolCounter::Calls ? s.tool_counts : s.tool_errors;
  auto& count = counts.try_emplace(std::move(name), 0).first->second;
  count = sdk::saturating_add(count, n);
}

void append_pressure(SessionState& s, double ratio) {
  s.context_pressure_history.push_back(ratio);
  drop_oldest_over(s.context_pressure_history, kPressureHistoryLimit);
}

}  // namespace zevra::server
