// Export and alerting targets: a fixed catalogue, no connection to any of
// them; updates are echoed and nothing is stored or sent.

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace export_routes {

namespace {

// Every catalogue entry is built disabled with an empty endpoint, so targets differ only in their
// batch size and flush interval.
sdk::Json target_entry(const char* target, unsigned batch_size, unsigned flush_interval_secs) {
  return sdk::Json{{"batch_size", batch_size},
                   {"enabled", false},
                   {"endpoint", ""},
                   {"flush_interval_secs", flush_interval_secs},
                   {"target", target}};
}

}  // namespace

HttpResponse list_configs(const AppState&, RouteCall&) {
  sdk::Json configs = sdk::Json::array();
  // The four loops fix the reply's order at eleven entries. pagerduty, opsgenie, slack and discord
  // get a batch of 1 flushed every 5 seconds; the other seven get a batch of 100 every 30 seconds.
  for (const char* t : {"langfuse", "wandb", "opentelemetry"}) configs.push_back(target_entry(t, 100, 30));
  for (const char* t : {"pagerduty", "opsgenie"}) configs.push_back(target_entry(t, 1, 5));
  for (const char* t : {"splunk", "elasticsearch", "datadog"}) configs.push_back(target_entry(t, 100, 30));
  for (const char* t : {"slack", "discord"}) configs.push_back(target_entry(t, 1, 5));
  return json_reply(sdk::Json{{"configs", std::move(configs)}});
}

// The route's path names no target, so the target comes from the body's
// "target" text (else the empty text). Nothing is stored.
HttpResponse update_config(const AppState&, RouteCall& call) {
  // The target must be read before the next line moves the body into the reply; after that move,
  // call.body must not be read again.
  std::string target = text_member(call.body, "target").value_or("");
  return json_reply(sdk::Json{{"config", std::move(call.body)}, {"updated", std::move(target)}});
}

HttpResponse test_connection(const AppState&, RouteCall& call) {
  // Always reports "not connected". call.path_text is echoed as the target without being checked
  // against the catalogue.
  return json_reply(sdk::Json{{"connected", false}, {"message", "API key not configured"}, {"target", call.path_text}});
}

HttpResponse trigger_export(const AppState&, RouteCall& call) {
  // Nothing is queued anywhere. The reply only echoes the body's "session_id" text (or "") beside
  // a fixed "queued".
  return json_reply(sdk::Json{{"exported", text_member(call.body, "session_id").value_or("")}, {"status", "queued"}});
}

HttpResponse get_alert_config(const AppState&, RouteCall&) {
  // Both alerting targets report one shared disabled object, so a GET after any PUT still shows
  // them both off.
  const sdk::Json off{{"enabled", false}, {"routing_key", ""}};
  return json_reply(sdk::Json{{"opsgenie", off}, {"pagerduty", off}});
}

HttpResponse update_alert_config(const AppState&, RouteCall& call) {
  // The body is echoed whole and moved out of the call, and "updated" is true whatever the body
  // holds, since nothing is validated or stored.
  return json_reply(sdk::Json{{"alert_config", std::move(call.body)}, {"updated", true}});
}

}  // namespace export_routes

// Unlike the test route, the PUT on configs has no target segment, which is why update_config
// takes its target from the body.
std::vector<GroupRoute> export_routes_routes() {
  return {
      {"GET", "/api/v1/export/configs", export_routes::list_configs},
      {"PUT", "/api/v1/export/configs", export_routes::update_config},
      {"POST", "/api/v1/export/test/{target}", export_routes::test_connection},
      {"POST", "/api/v1/export/trigger", export_routes::trigger_export},
      {"GET", "/api/v1/export/alerting", export_routes::get_alert_config},
      {"PUT", "/api/v1/export/alerting", export_routes::update_alert_config},
  };
}

}  // namespace zevra::server
