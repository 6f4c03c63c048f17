#pragma once
// The dashboard application: the shared state and the router that serves it.

#include <memory>

#include "state/app_state.hpp"
#include "http/http_response.hpp"
#include "http/router.hpp"
#include "session/store.hpp"

namespace zevra::server {

struct App {
  AppState state;
  std::shared_ptr<const Router> router;
};

/// The state for `store` with the default harness configuration, and a router
/// with every served route of the table, the dashboard page as fallback, the
/// self-removing worker for every service worker script request, the
/// Host/Origin checks (loopback names plus ZEVRA_ALLOWED_HOSTS) and CORS.
App create_app(SessionStore store);
/// The same with an explicit host policy.
App create_app(SessionStore store, HostPolicy hosts);

/// The dashboard page: GET / and the fallback for every unrouted path
/// (routes/dashboard.cpp).
HttpResponse serve_index();
/// The answer to every request for a service worker's script: a worker that
/// unregisters itself and has the pages it controls load again, never kept
/// in a cache (routes/dashboard.cpp).
HttpResponse serve_worker_reset();

}  // namespace zevra::server
