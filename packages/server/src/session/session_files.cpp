#include "session/session_files.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <spdlog/logger.h>

#include "session/session_writer.hpp"
#include "session/sha256.hpp"
#include "zevra/sdk/time.hpp"
#include "support/console_log.hpp"
#include "support/home_dir.hpp"
#include "support/json_reading.hpp"
#include "support/private_files.hpp"

namespace zevra::server {

namespace fs = std::filesystem;
using sdk::Json;

namespace {

constexpr std::size_t kMaxEncodedName = 200;
constexpr std::size_t kHashedPrefix = 150;

// Saves never overlap: the final save and a periodic one take turns.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// The files whose last save failed and whose failure has been logged; a file
// leaves the set when it is saved again. Guarded by save_mutex().
std::set<fs::path>& failing_files() {
  static std::set<fs::path> files;
  return files;
}

Json time_text(const sdk::Timestamp& t) { return Json(sdk::to_rfc3339(t, sdk::UtcSuffix::PlusZero)); }

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json count_map(const std::map<std::string, std::uint64_t>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// A text of the file, as it stands (the writer bounds what it keeps).
std::optional<std::string> optional_text_of(const Json& v, std::string_view key) {
  if (const Json* m = sdk::find_member(v, key)) {
    if (auto s = sdk::read_string(*m)) return std::string(*s);
  }
  return std::nullopt;
}

std::string text_or(const Json& v, std::string_view key, std::string_view fallback) {
  return optional_text_of(v, key).value_or(std::string(fallback));
}

std::uint64_t count_of(const Json& v, std::string_view key) {
  if (const Json* m = sdk::find_member(v, key)) return sdk::read_count(*m).value_or(0);
  return 0;
}

std::optional<sdk::Timestamp> time_of(const Json& v, std::string_view key) {
  if (auto text = optional_text_of(v, key)) return sdk::parse_rfc3339(*text);
  return std::nullopt;
}

// An object of tool name to count; entries that are not counts are skipped.
void read_tool_counts(const Json& v, std::string_view key, ToolCounter counter, SessionState& s) {
  const Json* counts = sdk::find_member(v, key);
  if (counts == nullptr || !counts->is_object()) return;
  for (const auto& [tool, n] : *counts->get_ptr<const Json::object_t*>()) {
    if (auto count = sdk::read_count(n)) add_tool_count(s, counter, tool, *count);
  }
}

// The name of a temporary file that a save makes: "<name>.json" + infix + six
// letters or digits.
bool is_save_temp_name(std::string_view name) {
  if (name.size() < kReplaceTempRandom) return false;
  const std::string_view tail = name.substr(name.size() - kReplaceTempRandom);
  const bool random_tail = std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  const std::string_view head = name.substr(0, name.size() - kReplaceTempRandom);
  return random_tail && head.ends_with(std::string(".json").append(kReplaceTempInfix));
}

// Removes the temporary files that an interrupted save left in `dir`. Runs
// before this process saves anything, so no save of ours is in progress.
void remove_leftover_temp_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (is_save_temp_name(it->path().filename().string())) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) fs::remove(p, ec);
}

// Why a text that parse_json refused is not a session file. The text must be
// UTF-8 before it can be JSON. Beyond the JSON grammar, parse_json refuses
// only documents nested deeper than kSessionFileReading allows (it reads
// lone surrogate escapes as U+FFFD); so a text that the grammar alone
// accepts was refused for its depth. The grammar check builds no value, so
// depth costs it nothing. (A text both too deep and holding a lone surrogate
// escape, which the grammar check refuses, reads as not valid JSON.)
std::string refusal_reason(std::string_view text) {
  if (!sdk::detail::is_valid_utf8(text)) return "not valid UTF-8";
  bool grammatical = false;
  try {
    grammatical = Json::accept(text);
  } catch (...) {
  }
  return grammatical ? "nested too deeply" : "not valid JSON";
}

// A session file's JSON value, or why the file is skipped. `text` holds the
// file's bytes afterwards; one text serves every file of a load, so that
// reading a file allocates nothing once the text has room for the largest.
std::variant<Json, std::string> read_session_file(const fs::path& path, std::string& text) {
  std::error_code error;
  if (!read_file_into(path, text, error, kMaxSessionFileBytes)) {
    if (error == std::errc::file_too_large) return fmt::format("larger than {} MiB", kMaxSessionFileBytes >> 20);
    return "cannot be read: " + error.message();
  }
  if (std::optional<Json> value = sdk::parse_json(text, kSessionFileReading)) return std::move(*value);
  return refusal_reason(text);
}

bool has_json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "json";
}

}  // namespace

fs::path session_dir() {
  return dirs::home_folder() / ".zevra" / "sessions";
}

std::string session_file_name(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    if (plain) {
      name.push_back(ch);
    } else {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 15]);
    }
  }
  if (name.size() > kMaxEncodedName) {
    name.resize(kHashedPrefix);
    name += '-';
    name += detail::sha256_hex(id);
  }
  name += ".json";
  return name;
}

Json session_to_json(const SessionState& s) {
  Json o = Json::object();
  o["agent_type"] = s.agent_type;
  o["completed_at"] = s.completed_at ? time_text(*s.completed_at) : Json(nullptr);
  Json pressure = Json::array();
  for (double d : s.context_pressure_history) pressure.push_back(sdk::json_number(d));
  o["context_pressure_history"] = std::move(pressure);
  o["created_at"] = time_text(s.created_at);
  o["detections_count"] = static_cast<std::uint64_t>(s.detections.size());
  o["event_count"] = s.event_count;

  // The newest events, newest first. An event without a JSON form is left
  // out but still counts against the limit.
  Json events = Json::array();
  const std::size_t n = s.events.size();
  const std::size_t take = n < kSavedEventLimit ? n : kSavedEventLimit;
  for (std::size_t i = 0; i < take; ++i) {
    auto ev = s.events[n - 1 - i].serialize();
    if (ev.ok()) events.push_back(std::move(ev.value()));
  }
  o["events"] = std::move(events);

  o["health_score"] = s.health_score ? s.health_score->serialize() : Json(nullptr);
  o["id"] = s.id;
  o["interventions_count"] = static_cast<std::uint64_t>(s.interventions.size());
  o["model_name"] = optional_text(s.model_name);
  o["observations_count"] = static_cast<std::uint64_t>(s.observations.size());
  o["preset"] = s.preset;
  Json prompts = Json::array();
  for (const auto& p : s.prompt_history) prompts.push_back(p);
  o["prompt_history"] = std::move(prompts);
  o["status"] = std::string(status_json_text(s.status));
  o["stop_reason"] = optional_text(s.stop_reason);
  o["subagent_count"] = s.subagent_count;
  o["task"] = s.task;
  o["tool_counts"] = count_map(s.tool_counts);
  o["tool_errors"] = count_map(s.tool_errors);
  o["total_cache_read"] = s.total_cache_read;
  o["total_cache_write"] = s.total_cache_write;
  o["total_input_tokens"] = s.total_input_tokens;
  o["total_output_tokens"] = s.total_output_tokens;
  o["user_prompt_count"] = s.user_prompt_count;
  return o;
}

SessionState session_from_json(const Json& v) {
  SessionState s = new_session(text_or(v, "id", ""), text_or(v, "task", ""), text_or(v, "agent_type", "solo"),
                               text_or(v, "preset", "solo"));
  // An unreadable creation time leaves the time of loading; an unreadable
  // completion time leaves none.
  if (auto created = time_of(v, "created_at")) s.created_at = *created;
  s.completed_at = time_of(v, "completed_at");
  s.event_count = count_of(v, "event_count");
  s.total_input_tokens = count_of(v, "total_input_tokens");
  s.total_output_tokens = count_of(v, "total_output_tokens");
  s.total_cache_read = count_of(v, "total_cache_read");
  s.total_cache_write = count_of(v, "total_cache_write");
  set_model_name(s, optional_text_of(v, "model_name"));
  set_stop_reason(s, optional_text_of(v, "stop_reason"));

  if (const Json* events = sdk::find_member(v, "events"); events != nullptr && events->is_array()) {
    // The file lists the newest first; the ring holds the oldest first, so
    // the newest that read (no more than the ring keeps) go in oldest first.
    std::vector<sdk::AgentEvent> newest_first;
    for (auto it = events->begin(); it != events->end() && newest_first.size() < kMaxLoadedEvents; ++it) {
      auto ev = sdk::AgentEvent::deserialize(*it);
      if (ev.ok()) newest_first.push_back(std::move(ev.value()));
    }
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) push_event(s, std::move(*it));
    // The file keeps only the newest events; the counter keeps the rest.
    s.event_count = std::max<std::uint64_t>(s.event_count, s.events.size());
  }

  s.subagent_count = count_of(v, "subagent_count");
  s.user_prompt_count = count_of(v, "user_prompt_count");

  if (const Json* prompts = sdk::find_member(v, "prompt_history"); prompts != nullptr && prompts->is_array()) {
    for (const Json& p : *prompts) {
      if (auto t = sdk::read_string(p)) append_prompt(s, std::string(*t));
    }
  }

  read_tool_counts(v, "tool_counts", ToolCounter::Calls, s);
  read_tool_counts(v, "tool_errors", ToolCounter::Errors, s);
  if (const Json* pressure = sdk::find_member(v, "context_pressure_history");
      pressure != nullptr && pressure->is_array()) {
    for (const Json& p : *pressure) {
      if (auto r = sdk::read_number(p)) append_pressure(s, *r);
    }
  }

  if (const Json* health = sdk::find_member(v, "health_score"); health != nullptr && health->is_object()) {
    auto hs = sdk::HealthScore::deserialize(*health);
    if (hs.ok()) set_health_score(s, std::move(hs.value()));
  }

  if (const Json* status = sdk::find_member(v, "status")) {
    if (auto t = sdk::read_string(*status)) s.status = status_from_file_text(*t);
  }
  return s;
}

std::size_t save_sessions(const SessionStore& store) { return save_sessions_to(store, session_dir()); }

std::size_t save_sessions_to(const SessionStore& store, const fs::path& dir) {
  return save_sessions_counted(store, dir).written;
}

SaveCounts save_sessions_counted(const SessionStore& store, const fs::path& dir) {
  std::lock_guard save_lock(save_mutex());
  (void)make_private_dirs(dir);  // a failure shows in the writes

  // The store's lock is taken once to list the ids and once per session to
  // build its JSON value; text and file writes happen outside it, so
  // ingestion never waits for the disk.
  std::vector<std::string> keys = store.with_read([](const SessionMap& m) {
    std::vector<std::string> out;
    out.reserve(m.size());
    for (const auto& [k, _] : m) out.push_back(k);
    return out;
  });

  SaveCounts counts;
  std::set<fs::path>& failing = failing_files();
  std::unordered_set<std::string> attempted;
  for (const std::string& key : keys) {
    std::optional<Json> value = store.with_read([&](const SessionMap& m) -> std::optional<Json> {
      auto it = m.find(key);
      if (it == m.end()) return std::nullopt;  // removed since the listing
      return session_to_json(it->second);
    });
    if (!value) continue;
    const std::string text = sdk::to_json_pretty(*value);
    const fs::path path = dir / session_file_name(key);
    attempted.insert(path.string());
    if (const std::error_code err = replace_file(path, text, 0600, {}, false); !err) {
      ++counts.written;
      failing.erase(path);
    } else {
      ++counts.failed;
      // One warning per run of failures of a file.
      if (failing.insert(path).second)
        log_target("zevra_server")->warn("Could not save session file {}: {}", path.string(), err.message());
    }
  }
  if (counts.written > 0) sync_dir(dir);
  // Forget failures of files in this folder that no session maps to any more.
  std::erase_if(failing, [&](const fs::path& p) { return p.parent_path() == dir && !attempted.contains(p.string()); });
  return counts;
}

std::uint64_t load_sessions(const SessionStore& store) { return load_sessions_from(store, session_dir()); }

std::uint64_t load_sessions_from(const SessionStore& store, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return 0;
  remove_leftover_temp_files(dir);
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;

  std::uint64_t count = 0;
  std::string text;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!has_json_extension(path.filename().string())) continue;
    std::variant<Json, std::string> value = read_session_file(path, text);
    if (const std::string* reason = std::get_if<std::string>(&value)) {
      // A session that is not restored is worth a line: the user would
      // otherwise find it gone without a word.
      log_target("zevra_server")->warn("Skipping session file {}: {}", path.string(), *reason);
      continue;
    }
    SessionState session = session_from_json(std::get<Json>(value));
    std::string key = session.id;
    store.with_write([&](SessionMap& m) { m.insert_or_assign(std::move(key), std::move(session)); });
    ++count;
  }
  return count;
}

bool remove_session_file(std::string_view id) { return remove_session_file_from(session_dir(), id); }

bool remove_session_file_from(const fs::path& dir, std::string_view id) {
  std::lock_guard save_lock(save_mutex());
  std::error_code ec;
  return fs::remove(dir / session_file_name(id), ec);
}

}  // namespace zevra::server
