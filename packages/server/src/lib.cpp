// The dashboard application: the shared state and the router built from the
// route table.

#include "app.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

namespace {

/// The routes that answer with the server's data (the REST interface and the
/// WebSocket), as opposed to the dashboard's page, script and style sheet.
bool serves_data(std::string_view path) { return path.starts_with("/api/") || path == "/ws"; }

/// A browser is told to clear what it keeps for this address (its storage,
/// not its cookies; other ports are other addresses) with every answer of
/// the server's data. The dashboard keeps nothing there, so all it can hold
/// is what another program left while the server was down, above all a
/// service worker that answers the dashboard's pages with its own: the
/// browser drops every such worker, running or not and whatever its scope,
/// as soon as a page of the address reads anything from the server. The
/// page and its files go without it, so that the worker's replacement can
/// first have the pages it controlled load again from the server. Only
/// browsers send `Sec-Fetch-Mode` (and no page can leave it out); other
/// clients get their answers as they were.
void add_storage_reset(const HttpRequest& req, HttpResponse& res) {
  if (req.header("sec-fetch-mode")) res.set_header("clear-site-data", "\"storage\"");
}

}  // namespace

App create_app(SessionStore store) { return create_app(std::move(store), HostPolicy::from_env()); }

App create_app(SessionStore store, HostPolicy hosts) {
  App app{AppState::make(std::move(store)), nullptr};
  auto router = std::make_shared<Router>(std::move(hosts));
  for (const RouteEntry& e : route_table()) {
    if (!e.handler) continue;
    router->add(std::string(e.method), std::string(e.path), e.takes,
                [state = app.state, h = e.handler, data = serves_data(e.path)](RouteCall& call) {
                  HttpResponse res = h(state, call);
                  if (data) add_storage_reset(call.request, res);
                  return res;
                });
  }
  router->set_fallback([](RouteCall&) { return serve_index(); });
  router->set_worker_script([](RouteCall&) { return serve_worker_reset(); });
  app.router = std::move(router);
  return app;
}

}  // namespace zevra::server
