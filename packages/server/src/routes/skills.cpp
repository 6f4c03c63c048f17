// Skills routes: list and show the built-in skills, merge chosen skills into
// one plug-in selection, check a skill a client sends, hand out a blank one.
// Each request works on its own new registry; nothing is kept.

#include <string>
#include <string_view>
#include <vector>

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"
#include "zevra/skills/composer.hpp"
#include "zevra/skills/registry.hpp"
#include "zevra/skills/sdk.hpp"

namespace zevra::server {

namespace {

using sdk::Json;
using skills::Skill;
using skills::SkillComposer;
using skills::SkillRegistry;
using skills::SkillSdk;

// Builds the built-in registry anew for this request and lists each of its skills as JSON, with
// their count as total.
HttpResponse list(const AppState&, RouteCall&) {
  const SkillRegistry registry = SkillRegistry::builtin();
  Json items = Json::array();
  for (const Skill* s : registry.list()) items.push_back(skills::to_json(*s));
  const std::uint64_t total = items.size();
  return json_reply(Json{{"skills", std::move(items)}, {"total", total}});
}

HttpResponse get(const AppState&, RouteCall& call) {
  const SkillRegistry registry = SkillRegistry::builtin();
  const Skill* s = registry.get(call.path_text);
  // An unknown name gets an error body that echoes the requested name.
  if (!s) return json_reply(Json{{"error", "skill not found"}, {"name", call.path_text}});
  Json reply = skills::to_json(*s);
  // The preset member is dropped from the single-skill view, though the list keeps it.
  reply.erase("preset");
  return json_reply(reply);
}

HttpResponse compose(const AppState&, RouteCall& call) {
  const SkillRegistry registry = SkillRegistry::builtin();
  std::vector<const Skill*> found;
  // Names the registry does not know are skipped, so a list with one known and one unknown name
  // composes just the known skill.
  for (const std::string& name : text_list_member(call.body, "skills"))
    if (const Skill* s = registry.get(name)) found.push_back(s);
  if (found.empty()) return json_reply(Json{{"error", "no valid skills found"}});
  return json_reply(skills::to_json(SkillComposer::compose(found)));
}

HttpResponse validate(const AppState&, RouteCall& call) {
  const Json& b = call.body;
  Skill s;
  // Absent members fall back to these defaults, so an empty body still yields a skill to validate.
  s.name = text_member(b, "name").value_or("unnamed");
  s.version = text_member(b, "version").value_or("0.1.0");
  s.description = text_member(b, "description").value_or("");
  s.author = text_member(b, "author").value_or("");
  s.tags = text_list_member(b, "tags");
  if (const Json* p = sdk::find_member(b, "preset"))
    if (auto text = sdk::read_string(*p)) s.preset = std::string(*text);
  s.observers = text_list_member(b, "observers");
  s.detectors = text_list_member(b, "detectors");
  s.strategies = text_list_member(b, "strategies");
  std::vector<std::string> errors = SkillSdk::validate(s);
  // The skill is valid exactly when SkillSdk::validate returned no errors; the errors go back
  // either way.
  const bool valid = errors.empty();
  return json_reply(Json{{"errors", std::move(errors)}, {"valid", valid}});
}

HttpResponse scaffold(const AppState&, RouteCall& call) {
  // The name defaults to "my-skill"; author and preset are removed from the scaffold before it is
  // returned.
  Json reply = skills::to_json(SkillSdk::scaffold(text_member(call.body, "name").value_or("my-skill")));
  reply.erase("author");
  reply.erase("preset");
  return json_reply(reply);
}

}  // namespace

std::vector<GroupRoute> skills_routes() {
  return {
      {"GET", "/api/v1/skills", list},
      {"GET", "/api/v1/skills/{name}", get},
      {"POST", "/api/v1/skills/compose", compose},
      {"POST", "/api/v1/skills/validate", validate},
      {"POST", "/api/v1/skills/scaffold", scaffold},
  };
}

}  // namespace zevra::server
