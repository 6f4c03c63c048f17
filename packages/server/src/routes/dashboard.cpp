// The embedded dashboard: page, script and style sheet, each answered byte
// for byte as compiled in. The page is also the router's fallback; a
// service worker's script, asked for at any path, is the one that removes
// itself.

#include "app.hpp"
#include "assets/embedded.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace {

HttpResponse asset_reply(std::string_view name, std::string_view content_type) {
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", std::string(content_type));
  r.body = std::string(embedded_asset(name).value_or(""));
  return r;
}

HttpResponse serve_js() { return asset_reply("dashboard/app.js", "application/javascript; charset=utf-8"); }

HttpResponse serve_css() { return asset_reply("dashboard/style.css", "text/css; charset=utf-8"); }

}  // namespace

HttpResponse serve_index() { return asset_reply("dashboard/index.html", "text/html; charset=utf-8"); }

HttpResponse serve_worker_reset() {
  HttpResponse r = asset_reply("dashboard/worker_reset.js", "application/javascript; charset=utf-8");
  // A browser that kept it would not ask again before it runs.
  r.headers.emplace_back("cache-control", "no-store");
  // A worker registered with a scope wider than its script's folder (its
  // planter allowed that) is replaced only by a script that allows it too.
  r.headers.emplace_back("service-worker-allowed", "/");
  return r;
}

std::vector<GroupRoute> dashboard_routes() {
  return {
      {"GET", "/style.css", [](const AppState&, RouteCall&) { return serve_css(); }},
      {"GET", "/app.js", [](const AppState&, RouteCall&) { return serve_js(); }},
      {"GET", "/", [](const AppState&, RouteCall&) { return serve_index(); }},
  };
}

}  // namespace zevra::server
