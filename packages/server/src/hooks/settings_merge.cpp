#include "hooks/settings_merge.hpp"

#include <fmt/format.h>

#include "hooks/hook_commands.hpp"
#include "hooks/settings_json.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::hooks {

namespace {

using sdk::Json;

Json hook_entry(const std::string& command) {
  Json entry = Json::object();
  entry["type"] = "command";
  entry["command"] = command;
  return entry;
}

bool is_empty_matcher_group(const Json& group) {
  const Json* matcher = sdk::find_member(group, "matcher");
  if (matcher == nullptr) return false;
  auto text = sdk::read_string(*matcher);
  return text && text->empty();
}

bool names_zevra(const Json& entry) {
  const Json* command = sdk::find_member(entry, "command");
  if (command == nullptr) return false;
  auto text = sdk::read_string(*command);
  return text && text->find("zevra") != std::string_view::npos;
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
  bool lone_surrogates = false;
  if (current) {
    SettingsJson read = read_settings_json(*current);
    if (!read.value) return refused(std::move(read.problem));
    settings = std::move(*read.value);
    lone_surrogates = read.lone_surrogates;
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
    hooks_it = settings.emplace("hooks", Json::object()).first;
    changed = true;
  }
  Json& hooks = *hooks_it;
  if (!hooks.is_object()) return refused("its \"hooks\" value is not an object");

  SettingsMerge result;
  Json ours = Json::array();
  for (const std::string& command : commands) ours.push_back(hook_entry(command));
  for (const std::string_view event_name : kHookEvents) {
    const std::string event(event_name);
    auto event_it = hooks.find(event);
    if (event_it == hooks.end()) {
      event_it = hooks.emplace(event, Json::array()).first;
      changed = true;
    }
    Json& groups = *event_it;
    if (!groups.is_array()) {
      result.problems.push_back(fmt::format("the hooks of {} are not a list; {} is not registered", event, event));
      continue;
    }

    Json* group = nullptr;
    for (Json& candidate : groups) {
      if (is_empty_matcher_group(candidate)) {
        group = &candidate;
        break;
      }
    }
    if (group == nullptr) {
      Json fresh = Json::object();
      fresh["matcher"] = "";
      fresh["hooks"] = ours;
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
    for (const Json& entry : entries) registered = registered || names_zevra(entry);
    if (registered) continue;
    for (const Json& entry : ours) entries.push_back(entry);
    changed = true;
  }

  if (changed) {
    result.outcome = SettingsMerge::Outcome::Changed;
    result.text = write_settings_json(settings, lone_surrogates);
  }
  return result;
}

}  // namespace zevra::server::hooks
