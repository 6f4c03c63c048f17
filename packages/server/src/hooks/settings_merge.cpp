/*
 * Reads the settings text, or starts from an empty object when there is no file, then makes sure
 * each hook event has a list and registers the given commands in each one. For each event, the
 * entries go into the first group whose "matcher" is the empty text, or into a new group appended
 * for them. One flag, `changed`, is shared by every step: any key, group or entry added sets it,
 * and only then is the text written back in the form it was read in. A refusal returns early with
 * no text, while a skipped event only adds a problem and the merge goes on.
 */
#include "hooks/settings_merge.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "hooks/hook_commands.hpp"
#include "hooks/settings_json.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::hooks {

namespace {

using Json = SettingsValue;

// The keys of what is made here are in ascending byte order, as are those
// added to what the file holds (after the keys it holds).
Json hook_entry(const std::string& command) {
  // ordered_json keeps insertion order, so setting "command" before "type" gives the ascending
  // byte order the comment above promises.
  Json entry = Json::object();
  entry["command"] = command;
  entry["type"] = "command";
  return entry;
}

// The text of obj[key], when obj is an object whose key holds a text.
const std::string* member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Only a "matcher" that is present and is the empty text counts; a group with no "matcher", or one
// that is not a text, is never picked.
bool is_empty_matcher_group(const Json& group) {
  const std::string* matcher = member_text(group, "matcher");
  return matcher != nullptr && matcher->empty();
}

// A substring test: any command holding "zevra" anywhere, such as "/opt/zevra-hook run", marks the
// event as registered.
bool names_zevra(const Json& entry) {
  const std::string* command = member_text(entry, "command");
  return command != nullptr && command->find("zevra") != std::string::npos;
}

// The hook events in ascending byte order, as missing ones are added.
std::array<std::string_view, kHookEvents.size()> sorted_events() {
  // The sort works on a copy; kHookEvents keeps its own order, which the second loop of
  // merge_hook_settings uses, so problems come out in that order.
  auto events = kHookEvents;
  std::sort(events.begin(), events.end());
  return events;
}

SettingsMerge refused(std::string why) {
  SettingsMerge result;
  result.outcome = SettingsMerge::Outcome::Refused;
  result.problems.push_back(std::move(why));
  return result;
}

}  // namespace

SettingsMerge merge_hook_settings(std::optional<std::string_view> current, const std::vector<std::string>& commands) {
  Json settings = Json::object();
  bool changed = false;
  SettingsForm form;
  if (current) {
    SettingsJson read = read_settings_json(*current);
    // The reader's problem text becomes the only problem, and the result carries no text.
    if (!read.value) return refused(std::move(read.problem));
    settings = std::move(*read.value);
    form = read.form;
    // A file whose whole value is null is treated as an empty object; replacing it counts as a
    // change, so the file is rewritten.
    if (settings.is_null()) {
      settings = Json::object();
      changed = true;
    }
    if (!settings.is_object()) return refused("its top level is not a JSON object");
  } else {
    changed = true;
  }

  auto hooks_it = settings.find("hooks");
  if (hooks_it == settings.end()) {
    // emplace appends, so a new "hooks" comes after every key the file already held.
    hooks_it = settings.emplace("hooks", Json::object()).first;
    changed = true;
  }
  Json& hooks = *hooks_it;
  if (!hooks.is_object()) return refused("its \"hooks\" value is not an object");

  SettingsMerge result;
  // The entries are built once and copied into each event that needs them.
  Json ours = Json::array();
  for (const std::string& command : commands) ours.push_back(hook_entry(command));
  // Missing events are added in sorted order, so they follow the existing events in ascending byte
  // order.
  for (const std::string_view event : sorted_events()) {
    const std::string name(event);
    if (hooks.contains(name)) continue;
    hooks.emplace(name, Json::array());
    changed = true;
  }
  for (const std::string_view event_name : kHookEvents) {
    const std::string event(event_name);
    // The lookup cannot miss: the loop above added every event that was absent.
    Json& groups = hooks.find(event).value();
    if (!groups.is_array()) {
      result.problems.push_back(fmt::format("the hooks of {} are not a list; {} is not registered", event, event));
      continue;
    }

    Json* group = nullptr;
    // Only the first empty-matcher group is looked at; later ones are never read or changed.
    for (Json& candidate : groups) {
      if (is_empty_matcher_group(candidate)) {
        group = &candidate;
        break;
      }
    }
    if (group == nullptr) {
      // "hooks" is set before "matcher" to keep the new group's keys in ascending byte order.
      Json fresh = Json::object();
      fresh["hooks"] = ours;
      fresh["matcher"] = "";
      groups.push_back(std::move(fresh));
      changed = true;
      continue;
    }

    auto entries_it = group->find("hooks");
    if (entries_it == group->end()) {
      (*group)["hooks"] = ours;
      changed = true;
      continue;
    }
    Json& entries = *entries_it;
    if (!entries.is_array()) {
      result.problems.push_back(
          fmt::format("the \"hooks\" of the first empty-matcher group of {} are not a list; {} is not registered",
                      event, event));
      continue;
    }
    bool registered = false;
    // One entry naming zevra in this group is enough to skip the event, so a second run with other
    // commands adds nothing there.
    for (const Json& entry : entries) registered = registered || names_zevra(entry);
    if (registered) continue;
    for (const Json& entry : ours) entries.push_back(entry);
    changed = true;
  }

  // With nothing changed, the outcome stays Unchanged and `text` stays empty, even when problems
  // were recorded.
  if (changed) {
    result.outcome = SettingsMerge::Outcome::Changed;
    result.text = write_settings_json(settings, form);
  }
  return result;
}

}  // namespace zevra::server::hooks
