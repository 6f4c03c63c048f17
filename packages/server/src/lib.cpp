// The dashboard application: the shared state and the router built from the
// route table.

#include "app.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

App create_app(SessionStore store) { return create_app(std::move(store), HostPolicy::from_env()); }

App create_app(SessionStore store, HostPolicy hosts) {
  App app{AppState::make(std::move(store)), nullptr};
  auto router = std::make_shared<Router>(std::move(hosts));
  for (const RouteEntry& e : route_table()) {
    if (!e.handler) continue;
    router->add(std::string(e.method), std::string(e.path), e.takes,
                [state = app.state, h = e.handler](RouteCall& call) { return h(state, call); });
  }
  router->set_fallback([](RouteCall&) { return serve_index(); });
  router->set_worker_script([](RouteCall&) { return serve_worker_reset(); });
  app.router = std::move(router);
  return app;
}

}  // namespace zevra::server
