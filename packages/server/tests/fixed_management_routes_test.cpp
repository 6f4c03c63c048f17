// The management routes that answer fixed documents or echo their input:
// API keys and quotas, authentication, export and alerting, marketplace,
// cloud providers.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app.hpp"
#include "session/store.hpp"

namespace zevra::server {
namespace {

// One request as a test states it: the method, the target with any query string, and the body. An
// empty body means the request carries neither a body nor a content-type header.
struct Call {
  std::string method, target, body;
};

// Googletest builds a new fixture for each TEST_F, so each test drives its own App from create_app
// over a new store, and keys or settings made in one test are not seen by another.
class FixedRoutesTest : public ::testing::Test {
 protected:
  // Hands the request straight to the router with no socket in between. The JSON content-type
  // header goes only with a non-empty body, which lets a test send a bare POST and see how it is
  // refused.
  HttpResponse send(const Call& c) {
    HttpRequest r;
    r.method = c.method;
    r.target = c.target;
    if (!c.body.empty()) {
      r.headers.emplace_back("content-type", "application/json");
      r.body = c.body;
    }
    return app.router->handle(r);
  }
  // Holds a call to a 200 reply that parses as JSON. On a parse failure the expectations fail and
  // a default Json comes back, so the test goes on instead of stopping.
  sdk::Json json(const Call& c) {
    HttpResponse r = send(c);
    EXPECT_EQ(r.status, 200u) << c.method << " " << c.target << ": " << r.body;
    auto v = sdk::parse_json(r.body);
    EXPECT_TRUE(v) << r.body;
    return v.value_or(sdk::Json());
  }
  App app = create_app(new_store(), HostPolicy{});
};

TEST_F(FixedRoutesTest, RepliesByTable) {
  struct Row {
    Call call;
    std::string reply;  // the exact reply text
  };
  const Row rows[] = {
      {{"GET", "/api/v1/admin/quotas", ""},
       R"({"quotas":[{"current":0,"is_hard_limit":false,"limit":100,"type":"sessions_per_day"},)"
       R"({"current":0,"is_hard_limit":true,"limit":10000000,"type":"tokens_per_month"},)"
       R"({"current":0.0,"is_hard_limit":true,"limit":500.0,"type":"cost_per_month"}]})"},
      {{"PUT", "/api/v1/admin/quotas", R"({"sessions_per_day":5})"}, R"({"quotas":{"sessions_per_day":5},"updated":true})"},
      {{"GET", "/api/v1/auth/config", ""},
       R"({"jit_provisioning":{"allowed_domains":null,"default_role":"viewer","enabled":false},"mfa_required":false,)"
       R"("providers":["okta","azure_ad","google_workspace","custom_oidc"],"session_duration_hours":24,"sso":null})"},
      {{"PUT", "/api/v1/auth/config", "42"}, R"({"config":42,"updated":true})"},
      {{"PUT", "/api/v1/auth/config", R"({"b":1,"a":2})"}, R"({"config":{"a":2,"b":1},"updated":true})"},
      {{"GET", "/api/v1/auth/status", ""},
       R"({"authenticated":false,"message":"SSO not configured. Running in local mode.","user":null})"},
      {{"GET", "/api/v1/auth/users", ""}, R"({"total":0,"users":[]})"},
      {{"POST", "/api/v1/auth/users", R"({"email":"a@b.c"})"}, R"({"invited":"a@b.c"})"},
      {{"POST", "/api/v1/auth/users", R"({"email":5})"}, R"({"invited":""})"},
      {{"POST", "/api/v1/auth/users", "{}"}, R"({"invited":""})"},
      {{"DELETE", "/api/v1/auth/users/a%40b.c", ""}, R"({"removed":"a@b.c"})"},
      {{"POST", "/api/v1/auth/test", ""}, R"({"connected":false,"message":"SSO not configured"})"},
      {{"POST", "/api/v1/auth/test", R"({"x":1})"}, R"({"connected":false,"message":"SSO not configured"})"},
      {{"POST", "/api/v1/export/test/acme", ""},
       R"({"connected":false,"message":"API key not configured","target":"acme"})"},
      {{"POST", "/api/v1/export/trigger", "{}"}, R"({"exported":"","status":"queued"})"},
      {{"POST", "/api/v1/export/trigger", R"({"session_id":7})"}, R"({"exported":"","status":"queued"})"},
      {{"POST", "/api/v1/export/trigger", R"({"session_id":"s1"})"}, R"({"exported":"s1","status":"queued"})"},
      {{"GET", "/api/v1/export/alerting", ""},
       R"({"opsgenie":{"enabled":false,"routing_key":""},"pagerduty":{"enabled":false,"routing_key":""}})"},
      {{"PUT", "/api/v1/export/alerting", "[1, 2]"}, R"({"alert_config":[1,2],"updated":true})"},
      {{"PUT", "/api/v1/export/configs", R"({"target":"slack","enabled":true})"},
       R"({"config":{"enabled":true,"target":"slack"},"updated":"slack"})"},
      {{"PUT", "/api/v1/export/configs", "[]"}, R"({"config":[],"updated":""})"},
      {{"GET", "/api/v1/marketplace/search", ""},
       R"({"message":"Marketplace registry not connected","plugins":[],"query":"","total":0})"},
      {{"GET", "/api/v1/marketplace/search?q=a+b&plugin_type=detector", ""},
       R"({"message":"Marketplace registry not connected","plugins":[],"query":"a b","total":0})"},
      {{"GET", "/api/v1/marketplace/plugins/x%20y", ""},
       R"({"description":"Plugin detail","error":"not_found","name":"x y","version":"0.1.0"})"},
      {{"DELETE", "/api/v1/marketplace/plugins/p", ""}, R"({"status":"ok","uninstalled":"p"})"},
      {{"POST", "/api/v1/marketplace/install", "{}"}, R"({"installed":"","status":"ok"})"},
      {{"GET", "/api/v1/marketplace/installed", ""}, R"({"installed":[],"total":0})"},
      {{"POST", "/api/v1/marketplace/publish", R"({"name":3})"}, R"({"published":"","status":"queued"})"},
      {{"POST", "/api/v1/marketplace/publish", R"({"name":"mine"})"}, R"({"published":"mine","status":"queued"})"},
      {{"GET", "/api/v1/cloud/providers", ""},
       R"({"providers":[{"name":"aws","regions":["us-east-1","us-west-2","eu-west-1","ap-southeast-1"],)"
       R"("status":"not_configured"},{"name":"azure","regions":["eastus","westeurope","southeastasia"],)"
       R"("status":"not_configured"},{"name":"gcp","regions":["us-central1","europe-west1","asia-east1"],)"
       R"("status":"not_configured"}]})"},
      {{"POST", "/api/v1/cloud/providers/azure/configure", R"({"region":"westeurope"})"},
       R"({"configured":"azure","region":"westeurope","status":"ok"})"},
      {{"POST", "/api/v1/cloud/providers/azure/configure", "{}"},
       R"({"configured":"azure","region":null,"status":"ok"})"},
      {{"POST", "/api/v1/cloud/providers/acme/configure", R"({"region":4})"},
       R"({"configured":"acme","region":null,"status":"ok"})"},
      {{"GET", "/api/v1/cloud/providers/gcp/status", ""}, R"({"connected":false,"provider":"gcp","status":"configured"})"},
      {{"POST", "/api/v1/cloud/deploy", "{}"}, R"({"deployed":true,"message":"Deployment initiated","provider":"aws"})"},
      {{"POST", "/api/v1/cloud/deploy", R"({"provider":"azure"})"},
       R"({"deployed":true,"message":"Deployment initiated","provider":"azure"})"},
      {{"POST", "/api/v1/cloud/deploy", R"({"provider":""})"},
       R"({"deployed":true,"message":"Deployment initiated","provider":""})"},
      {{"POST", "/api/v1/cloud/deploy", R"({"provider":9})"},
       R"({"deployed":true,"message":"Deployment initiated","provider":"aws"})"},
      {{"POST", "/api/v1/cloud/deploy", "[1]"}, R"({"deployed":true,"message":"Deployment initiated","provider":"aws"})"},
  };
  // The body is compared as text, so key order, spacing and number form (0 against 0.0 in the
  // quota rows) all count.
  for (const Row& row : rows) {
    HttpResponse r = send(row.call);
    EXPECT_EQ(r.status, 200u) << row.call.method << " " << row.call.target;
    EXPECT_EQ(r.body, row.reply) << row.call.method << " " << row.call.target << " " << row.call.body;
  }
  // Updates, invitations, installs and configurations are never stored:
  // every fixed read answers the same after all of them.
  for (const Row& row : rows) {
    // Only reads are repeated; resending the writes would add nothing to the check that none of
    // them was kept.
    if (row.call.method != "GET") continue;
    EXPECT_EQ(send(row.call).body, row.reply) << "again: " << row.call.target;
  }
}

// Fetches the export catalogue and checks its ten targets in a fixed order, each starting off,
// with no endpoint.
TEST_F(FixedRoutesTest, ExportCatalogueHasTenTargetsInOrder) {
  sdk::Json configs = json({"GET", "/api/v1/export/configs", ""})["configs"];
  ASSERT_EQ(configs.size(), 10u);
  const char* names[] = {"langfuse", "wandb",         "opentelemetry", "pagerduty", "opsgenie",
                         "splunk",   "elasticsearch", "datadog",       "slack",     "discord"};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(configs[i]["target"], names[i]);
    EXPECT_EQ(configs[i]["enabled"], false);
    EXPECT_EQ(configs[i]["endpoint"], "");
    // Indices 3, 4, 8 and 9 are pagerduty, opsgenie, slack and discord. These send one item every
    // 5 seconds; the other six batch 100 items every 30 seconds.
    const bool single = i == 3 || i == 4 || i == 8 || i == 9;
    EXPECT_EQ(configs[i]["batch_size"], single ? 1 : 100) << names[i];
    EXPECT_EQ(configs[i]["flush_interval_secs"], single ? 5 : 30) << names[i];
  }
}

// Each request here is refused by status alone, so the check does not depend on what the deploy or
// search handler would answer.
TEST_F(FixedRoutesTest, BodiesAndQueriesAreRefusedBeforeTheHandler) {
  HttpRequest no_type;
  no_type.method = "POST";
  no_type.target = "/api/v1/cloud/deploy";
  no_type.body = "{}";
  // The request has a body but no content-type header, so it is refused with 415.
  EXPECT_EQ(app.router->handle(no_type).status, 415u);
  // send adds no header for an empty body, so this POST is also missing its type and gets 415.
  EXPECT_EQ(send({"POST", "/api/v1/cloud/deploy", ""}).status, 415u);  // no body at all
  // A body of "{" has the JSON type but does not parse, so it gets 400.
  EXPECT_EQ(send({"POST", "/api/v1/cloud/deploy", "{"}).status, 400u);
  // A query parameter given twice, q or plugin_type, is refused with 400 rather than having one
  // value chosen.
  EXPECT_EQ(send({"GET", "/api/v1/marketplace/search?q=a&q=b", ""}).status, 400u);
  EXPECT_EQ(send({"GET", "/api/v1/marketplace/search?plugin_type=a&plugin_type=b", ""}).status, 400u);
}

TEST_F(FixedRoutesTest, KeysAreCreatedListedMaskedAndRevoked) {
  // Counts are measured against this starting total rather than assumed to be zero.
  const std::size_t before = json({"GET", "/api/v1/admin/keys", ""})["total"].get<std::size_t>();

  // Inputs are cleaned up, not refused. A non-string scope entry is dropped (["read",5,"write"]
  // keeps two). A missing or non-string name becomes "default" and a non-array scopes field
  // becomes empty. An empty name is kept as it is.
  sdk::Json a = json({"POST", "/api/v1/admin/keys", R"({"name":"ci","scopes":["read",5,"write"]})"});
  sdk::Json b = json({"POST", "/api/v1/admin/keys", "{}"});
  sdk::Json c = json({"POST", "/api/v1/admin/keys", R"({"name":7,"scopes":"all"})"});
  sdk::Json d = json({"POST", "/api/v1/admin/keys", R"({"name":""})"});
  EXPECT_EQ(a["created"], true);
  EXPECT_EQ(a["key"]["name"], "ci");
  EXPECT_EQ(a["key"]["scopes"], sdk::Json::array({"read", "write"}));
  EXPECT_EQ(b["key"]["name"], "default");
  EXPECT_EQ(b["key"]["scopes"], sdk::Json::array());
  EXPECT_EQ(c["key"]["name"], "default");
  EXPECT_EQ(c["key"]["scopes"], sdk::Json::array());
  EXPECT_EQ(d["key"]["name"], "");

  // A key is "zk_" plus 32 lowercase hex digits, 35 characters in all. A creation time is in UTC
  // with a +00:00 offset and may have 3, 6 or 9 fractional digits.
  const std::regex key_form("zk_[0-9a-f]{32}");
  const std::regex time_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  std::set<std::string> texts;
  for (const sdk::Json* k : {&a, &b, &c, &d}) {
    std::string text = (*k)["key"]["key"].get<std::string>();
    EXPECT_TRUE(std::regex_match(text, key_form)) << text;
    EXPECT_TRUE(std::regex_match((*k)["key"]["created_at"].get<std::string>(), time_form));
    texts.insert(text);
  }
  // Four creations give four different key texts.
  EXPECT_EQ(texts.size(), 4u);

  // The listing masks every key: "zk_", the first and last four digits.
  const std::string full = a["key"]["key"].get<std::string>();
  sdk::Json list = json({"GET", "/api/v1/admin/keys", ""});
  EXPECT_EQ(list["total"], before + 4);
  ASSERT_EQ(list["keys"].size(), before + 4);
  bool seen = false;
  for (const sdk::Json& k : list["keys"]) {
    // full.substr(7, 20) covers characters 7 to 26. The mask shows only characters 3 to 6 and 31
    // to 34, so finding this span anywhere in a listed entry would mean the middle of the key is
    // visible.
    EXPECT_EQ(sdk::to_json_text(k).find(full.substr(7, 20)), std::string::npos) << "a listing shows a key's middle";
    // For a 35-character key the masked form is "zk_", its characters 3 to 6, an ellipsis, then
    // its last four characters. Only key a is looked for in the list.
    if (k["key"] == "zk_" + full.substr(3, 4) + "…" + full.substr(full.size() - 4)) {
      seen = true;
      EXPECT_EQ(k["name"], "ci");
      EXPECT_EQ(k["created_at"], a["key"]["created_at"]);
    }
  }
  EXPECT_TRUE(seen);

  // Revoking by the full text, twice: the same answer, one key fewer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(json({"DELETE", "/api/v1/admin/keys/" + full, ""}), (sdk::Json{{"revoked", full}}));
  // After the double revoke, the total is only one lower.
  EXPECT_EQ(json({"GET", "/api/v1/admin/keys", ""})["total"], before + 3);
  // The other three keys are revoked too, which brings the total back to where the test started.
  for (const sdk::Json* k : {&b, &c, &d}) json({"DELETE", "/api/v1/admin/keys/" + (*k)["key"]["key"].get<std::string>(), ""});
  EXPECT_EQ(json({"GET", "/api/v1/admin/keys", ""})["total"], before);
}

}  // namespace
}  // namespace zevra::server
