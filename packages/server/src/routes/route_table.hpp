#pragma once
// The dashboard server's route table: every method route the service offers,
// in registration order, with what its handler extracts.
//
// Each route group (one file, or one folder, under routes/) lists the
// handlers it serves in its `*_routes()` function; route_table() puts each
// handler into its row. A row no group serves is left out by create_app, so
// its path falls through to the dashboard page.

#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "state/app_state.hpp"

namespace zevra::server {

using StateHandler = HttpResponse (*)(const AppState& state, RouteCall& call);

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  Takes takes;
  StateHandler handler = nullptr;
};

/// One handler of a route group, for the row with this method and path.
struct GroupRoute {
  std::string_view method;
  std::string_view path;
  StateHandler handler;
};

/// All 88 method routes in registration order, each with its group's handler
/// (null where no group serves it yet).
const std::vector<RouteEntry>& route_table();

/// The handlers of every group, in the order of the groups below.
std::vector<GroupRoute> all_group_routes();

std::vector<GroupRoute> ingest_routes();
std::vector<GroupRoute> sessions_routes();
std::vector<GroupRoute> stream_routes();
std::vector<GroupRoute> harness_routes();
std::vector<GroupRoute> meta_routes();
std::vector<GroupRoute> audit_routes();
std::vector<GroupRoute> compliance_routes();
std::vector<GroupRoute> skills_routes();
std::vector<GroupRoute> mcp_routes_routes();
std::vector<GroupRoute> auth_routes();
std::vector<GroupRoute> admin_routes();
std::vector<GroupRoute> export_routes_routes();
std::vector<GroupRoute> marketplace_routes();
std::vector<GroupRoute> cloud_routes();
std::vector<GroupRoute> analytics_routes();
std::vector<GroupRoute> health_routes();
std::vector<GroupRoute> dashboard_routes();
std::vector<GroupRoute> ws_routes();  // ws/handler.cpp

}  // namespace zevra::server
