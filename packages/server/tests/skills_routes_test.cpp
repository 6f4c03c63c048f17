/*
 * Sends a table of requests to the skills HTTP routes and checks each reply's status and body,
 * with any skills list sorted by name first because its order is undefined. The table runs through
 * a router holding only the skills group and through the application's router, for an empty store
 * and a seeded one, and expects the same replies each time. Rows on fixed paths such as
 * /skills/compose sit beside /skills/{name}, so they run through the application's router only
 * when its allowed methods show the fixed path wins. A second test checks that GET on each fixed
 * path gives 405 and allows only POST.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "management_routes_support.hpp"

namespace zevra::server {
namespace {

using namespace testing;
using sdk::Json;

// One request and the reply it must get.
struct Row {
  const char* method;
  const char* target;
  const char* body;  // JSON text, or nullptr for none
  unsigned status;
  std::string expected;  // the reply text (skill lists sorted by name)
  // When set, the row is skipped on a router that would read the fixed path as a skill name.
  bool fixed_path_beside_param = false;  // needs /skills/<fixed> to win over /skills/{name}
  // Sent as the request's content type; one compose row sends text/plain to get 415.
  const char* content_type = "application/json";
};

/// The skills list comes in no defined order: sort it by name.
std::string normalised(const HttpResponse& r) {
  Json body = reply_json(r);
  // A null result is compared as the raw body. This covers rows that expect a plain error message
  // or an empty body.
  if (body.is_null()) return r.body;
  // Only a "skills" list inside an object is sorted, and at() needs every entry to have a "name".
  if (body.is_object() && body.contains("skills") && body["skills"].is_array())
    std::sort(body["skills"].begin(), body["skills"].end(),
              [](const Json& a, const Json& b) { return a.at("name") < b.at("name"); });
  // The reply is re-serialised, so rows compare against to_json_text's spelling rather than the
  // server's bytes.
  return sdk::to_json_text(body);
}

// The reply to a single lookup. Unlike the list entry for the same skill, it carries no "preset".
const std::string kCostOptimizer =
    R"({"author":"zevralabs","description":"Minimum cost configuration","detectors":["cost_anomaly","model_mismatch"],)"
    R"("name":"cost-optimizer","observers":["token","cost"],"strategies":["degrade","escalate"],"tags":["cost","dev"],)"
    R"("version":"1.0.0"})";

std::vector<Row> rows() {
  // The list reply: all three skills sorted by name, with a total of 3.
  const std::string all =
      R"({"skills":[)"
      R"({"author":"zevralabs","description":"Maximum accuracy with adversarial verification",)"
      R"("detectors":["accuracy_risk","hallucination","variety_collapse"],"name":"accuracy-max",)"
      R"("observers":["accuracy","context_quality"],"preset":"solo","strategies":["diversify","nudge","replace"],)"
      R"("tags":["quality"],"version":"1.0.0"},)"
      R"({"author":"zevralabs","description":"Minimum cost configuration","detectors":["cost_anomaly","model_mismatch"],)"
      R"("name":"cost-optimizer","observers":["token","cost"],"preset":"solo","strategies":["degrade","escalate"],)"
      R"("tags":["cost","dev"],"version":"1.0.0"},)"
      R"({"author":"zevralabs","description":"Maximum security posture","detectors":["secret_leak","prompt_injection"],)"
      R"("name":"security-first","observers":["security","compliance"],"preset":"solo",)"
      R"("strategies":["circuit_break","isolate","quarantine"],"tags":["security","production"],"version":"1.0.0"}],)"
      R"("total":3})";
  const std::string no_skills = R"({"error":"no valid skills found"})";
  // The error when neither observers nor detectors are given. A list of non-texts or a text in
  // place of a list counts as none.
  const std::string no_plugins = R"({"errors":["Skill must specify at least one observer or detector"],"valid":false})";
  const std::string both = R"({"errors":["Skill must specify at least one observer or detector",)"
                           R"("Description is required"],"valid":false})";
  const std::string valid = R"({"errors":[],"valid":true})";
  // `name` is pasted in as JSON text, so callers pass it with its quotes, as in
  // blank(R"("mine")").
  auto blank = [](const char* name) {
    return std::string(R"({"description":"TODO","detectors":[],"name":)") + name +
           R"(,"observers":[],"strategies":[],"tags":[],"version":"0.1.0"})";
  };
  return {
      {"GET", "/api/v1/skills", nullptr, 200, all},
      {"GET", "/api/v1/skills/cost-optimizer", nullptr, 200, kCostOptimizer},
      {"GET", "/api/v1/skills/cost%2Doptimizer", nullptr, 200, kCostOptimizer},
      {"GET", "/api/v1/skills/Cost-Optimizer", nullptr, 200, R"({"error":"skill not found","name":"Cost-Optimizer"})"},
      {"GET", "/api/v1/skills/no%20such", nullptr, 200, R"({"error":"skill not found","name":"no such"})"},
      {"GET", "/api/v1/skills/%FF", nullptr, 400, "Invalid URL: path parameter is not valid UTF-8"},
      // Compose: known names in request order; unknown names and non-strings are skipped.
      {"POST", "/api/v1/skills/compose", R"({"skills":["cost-optimizer",5,"nope","cost-optimizer"]})", 200,
       R"({"detectors":["cost_anomaly","model_mismatch"],"observers":["token","cost"],"preset":"solo",)"
       R"("strategies":["degrade","escalate"]})",
       true},
      {"POST", "/api/v1/skills/compose", R"({"skills":["security-first","cost-optimizer"]})", 200,
       R"({"detectors":["secret_leak","prompt_injection","cost_anomaly","model_mismatch"],)"
       R"("observers":["security","compliance","token","cost"],"preset":"solo",)"
       R"("strategies":["circuit_break","isolate","quarantine","degrade","escalate"]})",
       true},
      {"POST", "/api/v1/skills/compose", "{}", 200, no_skills, true},
      {"POST", "/api/v1/skills/compose", R"({"skills":"security-first"})", 200, no_skills, true},
      {"POST", "/api/v1/skills/compose", R"({"skills":[1,null,{"name":"security-first"}]})", 200, no_skills, true},
      {"POST", "/api/v1/skills/compose", R"({"skills":["Security-First","security-first "]})", 200, no_skills, true},
      {"POST", "/api/v1/skills/compose", R"(["security-first"])", 200, no_skills, true},
      {"POST", "/api/v1/skills/compose", "{", 400, "Failed to parse the request body as JSON", true},
      {"POST", "/api/v1/skills/compose", "{}", 415, "Expected request with `Content-Type: application/json`", true,
       "text/plain"},
      // Validate: the body becomes a skill field by field.
      {"POST", "/api/v1/skills/validate", "{}", 200, no_plugins, true},
      {"POST", "/api/v1/skills/validate", "null", 200, no_plugins, true},
      {"POST", "/api/v1/skills/validate", R"({"description":"TODO","detectors":["loop"]})", 200,
       R"({"errors":["Description is required"],"valid":false})", true},
      {"POST", "/api/v1/skills/validate", R"({"description":"TODO","observers":[1,2]})", 200, both, true},
      {"POST", "/api/v1/skills/validate", R"({"description":"TODO","observers":"token"})", 200, both, true},
      {"POST", "/api/v1/skills/validate", R"({"description":"todo","detectors":["loop"]})", 200, valid, true},
      {"POST", "/api/v1/skills/validate", R"({"description":5,"detectors":["loop"]})", 200, valid, true},
      {"POST", "/api/v1/skills/validate", R"({"observers":["no-such-observer"],"description":"Mine"})", 200, valid,
       true},
      {"POST", "/api/v1/skills/validate", R"({"strategies":["nudge"],"description":"Only strategies"})", 200,
       no_plugins, true},
      // Scaffold: a blank skill without author or preset.
      {"POST", "/api/v1/skills/scaffold", "{}", 200, blank(R"("my-skill")"), true},
      {"POST", "/api/v1/skills/scaffold", R"({"name":5})", 200, blank(R"("my-skill")"), true},
      {"POST", "/api/v1/skills/scaffold", R"({"name":""})", 200, blank(R"("")"), true},
      {"POST", "/api/v1/skills/scaffold", R"({"name":"mine"})", 200, blank(R"("mine")"), true},
      // The fixed paths are no skill lookups.
      {"GET", "/api/v1/skills/compose", nullptr, 405, "", true},
      {"GET", "/api/v1/skills/scaffold", nullptr, 405, "", true},
  };
}

void run_table(const Router& router, bool fixed_paths_win) {
  for (const Row& row : rows()) {
    // Rows that need fixed paths to win are left out for a router that does not let them.
    if (row.fixed_path_beside_param && !fixed_paths_win) continue;
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + (row.body ? row.body : ""));
    // A missing body is sent as empty text, with the row's content type.
    HttpResponse r = router.handle(make_request(row.method, row.target, row.body ? row.body : "", row.content_type));
    EXPECT_EQ(r.status, row.status);
    // Compared after normalising, so list order cannot fail a row.
    EXPECT_EQ(normalised(r), row.expected);
  }
}

TEST(SkillsRoutesTest, EveryRouteOnEmptyAndSeededStores) {
  // Each App is copied out of the list, and both stores must give every row its expected reply.
  for (App app : {empty_app(), seeded_app()}) {
    // Every row through a router of this group alone, fixed paths first.
    run_table(*group_router(skills_routes(), app.state), true);
    // Through the application's router; the rows on fixed paths beside
    // /api/v1/skills/{name} only once that router lets fixed paths win.
    const bool fixed_paths_win = app.router->allowed_methods("/api/v1/skills/compose") == "POST";
    run_table(*app.router, fixed_paths_win);
  }
}

TEST(SkillsRoutesTest, GetOnAFixedPathAllowsOnlyPost) {
  App app = empty_app();
  auto router = group_router(skills_routes(), app.state);
  for (const char* path : {"/api/v1/skills/compose", "/api/v1/skills/validate", "/api/v1/skills/scaffold"}) {
    HttpResponse r = router->handle(make_request("GET", path));
    EXPECT_EQ(r.status, 405u) << path;
    // The Allow header must be exactly POST on every fixed path, validate included, although the
    // table has no GET row for it.
    EXPECT_EQ(*r.header("allow"), "POST") << path;
  }
}

}  // namespace
}  // namespace zevra::server
