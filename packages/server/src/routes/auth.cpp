// Authentication settings: the service runs in local mode only, so these
// routes answer fixed documents and echo what they are sent.

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace auth {

// A fixed document: nothing stored elsewhere feeds it, so an update never shows in a later read.
HttpResponse get_config(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{
      {"jit_provisioning", {{"allowed_domains", nullptr}, {"default_role", "viewer"}, {"enabled", false}}},
      {"mfa_required", false},
      {"providers", sdk::Json::array({"okta", "azure_ad", "google_workspace", "custom_oidc"})},
      {"session_duration_hours", 24u},
      {"sso", nullptr},
  });
}

// The body, whatever JSON value it is, is moved into the reply and kept nowhere.
HttpResponse update_config(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"config", std::move(call.body)}, {"updated", true}});
}

// Always unauthenticated, with no user.
HttpResponse status(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{
      {"authenticated", false}, {"message", "SSO not configured. Running in local mode."}, {"user", nullptr}});
}

// Always an empty list with total 0, in line with remove_user having nothing to remove.
HttpResponse list_users(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"total", 0u}, {"users", sdk::Json::array()}});
}

HttpResponse invite_user(const AppState&, RouteCall& call) {
  // A missing or non-text email gives an empty text.
  return json_reply(sdk::Json{{"invited", text_member(call.body, "email").value_or("")}});
}

// Echoes the decoded {email} segment; no user list exists, so nothing is removed.
HttpResponse remove_user(const AppState&, RouteCall& call) { return json_reply(sdk::Json{{"removed", call.path_text}}); }

HttpResponse test_connection(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"connected", false}, {"message", "SSO not configured"}});
}

}  // namespace auth

// Config and users each pair a read and a write on one path; test is a lone POST with no read.
std::vector<GroupRoute> auth_routes() {
  return {
      {"GET", "/api/v1/auth/config", auth::get_config},   {"PUT", "/api/v1/auth/config", auth::update_config},
      {"GET", "/api/v1/auth/status", auth::status},       {"GET", "/api/v1/auth/users", auth::list_users},
      {"POST", "/api/v1/auth/users", auth::invite_user},  {"DELETE", "/api/v1/auth/users/{email}", auth::remove_user},
      {"POST", "/api/v1/auth/test", auth::test_connection},
  };
}

}  // namespace zevra::server
