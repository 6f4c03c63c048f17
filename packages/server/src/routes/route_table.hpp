#pragma once
// The dashboard server's route table: every method route the service offers,
// in registration order, with what its handler extracts.
//
// An entry whose `handler` is null is declared but not served yet: create_app
// leaves it out, so its path falls through to the dashboard page. To serve a
// route, put its handler into its entry in routes.cpp, e.g.
//   {"GET", "/api/v1/sessions/{id}", kPath, [](const AppState& s, RouteCall& c) { return sessions::get(s, c.path_text); }},

#include <string_view>
#include <vector>

#include "state/app_state.hpp"
#include "http/router.hpp"

namespace zevra::server {

using StateHandler = HttpResponse (*)(const AppState& state, RouteCall& call);

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  Takes takes;
  StateHandler handler = nullptr;
};

/// All 88 method routes in registration order.
const std::vector<RouteEntry>& route_table();

}  // namespace zevra::server
