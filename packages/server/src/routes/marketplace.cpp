// The plug-in marketplace, not connected: searches find nothing, lookups
// answer "not_found", and install, uninstall and publish change nothing.

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace marketplace {

// The query "q" is echoed back, and it is empty when absent.
HttpResponse search(const AppState&, RouteCall& call) {
  auto q = call.query.find("q");
  return json_reply(sdk::Json{{"message", "Marketplace registry not connected"},
                              {"plugins", sdk::Json::array()},
                              {"query", q == call.query.end() ? std::string() : q->second},
                              {"total", 0u}});
}

// The path's {name} is echoed back with a fixed description and version.
HttpResponse get_plugin(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{
      {"description", "Plugin detail"}, {"error", "not_found"}, {"name", call.path_text}, {"version", "0.1.0"}});
}

// Replies "ok" although nothing is removed.
HttpResponse uninstall(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"status", "ok"}, {"uninstalled", call.path_text}});
}

// Always reports an empty list.
HttpResponse list_installed(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"installed", sdk::Json::array()}, {"total", 0u}});
}

// The body's "name" is echoed back, or an empty string when text_member finds none.
HttpResponse install(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"installed", text_member(call.body, "name").value_or("")}, {"status", "ok"}});
}

// Replies "queued" although nothing is stored or sent.
HttpResponse publish(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"published", text_member(call.body, "name").value_or("")}, {"status", "queued"}});
}

}  // namespace marketplace

// The {name} segment reaches get_plugin and uninstall as call.path_text.
std::vector<GroupRoute> marketplace_routes() {
  return {
      {"GET", "/api/v1/marketplace/search", marketplace::search},
      {"GET", "/api/v1/marketplace/plugins/{name}", marketplace::get_plugin},
      {"DELETE", "/api/v1/marketplace/plugins/{name}", marketplace::uninstall},
      {"GET", "/api/v1/marketplace/installed", marketplace::list_installed},
      {"POST", "/api/v1/marketplace/install", marketplace::install},
      {"POST", "/api/v1/marketplace/publish", marketplace::publish},
  };
}

}  // namespace zevra::server
