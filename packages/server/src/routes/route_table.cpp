/*
 * Builds the server's table of method routes. all_group_routes concatenates the handler lists of
 * the route groups in a fixed order. route_table keeps a hand-written list of rows, each naming
 * what its handler takes from the request, and copies into each row the handler of any group entry
 * with the same method and path. The table is built once, on the first call, and returned by
 * reference afterwards. Rows no group serves keep a null handler, and group entries without a
 * matching row go unused.
 */
#include "routes/route_table.hpp"

namespace zevra::server {

namespace {

// Takes presets: each sets only the request parts a row's handler needs and leaves every other
// member at its default.
constexpr Takes kNothing{};
constexpr Takes kPath{.path_text = true};
constexpr Takes kQuery{.query = true};
// The query presets also list the accepted query field names, comma-separated, for the compliance
// report and marketplace search rows.
constexpr Takes kReportQuery{.query = true, .query_fields = "framework,session_id"};
constexpr Takes kSearchQuery{.query = true, .query_fields = "q,plugin_type"};
constexpr Takes kPathQuery{.path_text = true, .query = true};
constexpr Takes kBody{.json_body = true};
constexpr Takes kPathBody{.path_text = true, .json_body = true};
constexpr Takes kUpgrade{.websocket = true};

}  // namespace

// Calls each group's function once and appends its entries, keeping group order, then entry order
// within a group.
std::vector<GroupRoute> all_group_routes() {
  std::vector<GroupRoute> all;
  // The braced list holds function pointers of one type, so group() builds that group's list.
  for (auto group : {ingest_routes, sessions_routes, stream_routes, harness_routes, meta_routes, audit_routes,
                     compliance_routes, skills_routes, mcp_routes_routes, auth_routes, admin_routes,
                     export_routes_routes, marketplace_routes, cloud_routes, analytics_routes, health_routes,
                     dashboard_routes, ws_routes}) {
    auto routes = group();
    all.insert(all.end(), routes.begin(), routes.end());
  }
  return all;
}

// PUT /api/v1/export/configs has no path parameter: its handler gets the JSON
// body only and chooses its own "updated" text.
const std::vector<RouteEntry>& route_table() {
  // A function-local static set by an immediately invoked lambda: C++ initialises it once, on the
  // first call, even with concurrent callers, and every later call returns the same vector.
  static const std::vector<RouteEntry> table = [] {
    // Rows stay in this registration order; each row's Takes value says what is extracted for its
    // handler, for example kPathBody for the cloud configure route.
    std::vector<RouteEntry> rows = {
      {"GET", "/api/v1/health", kNothing},
      {"GET", "/api/v1/status", kNothing},
      {"GET", "/api/v1/health/readiness", kNothing},
      {"GET", "/api/v1/sessions", kNothing},
      {"POST", "/api/v1/sessions", kNothing},
      {"GET", "/api/v1/sessions/{id}", kPath},
      {"DELETE", "/api/v1/sessions/{id}", kPath},
      {"GET", "/api/v1/sessions/{id}/stream", kPath},
      {"GET", "/api/v1/sessions/{id}/analysis", kPath},
      {"GET", "/api/v1/sessions/{id}/checkpoints", kPath},
      {"POST", "/api/v1/sessions/{id}/pause", kPath},
      {"POST", "/api/v1/sessions/{id}/resume", kPath},
      {"GET", "/api/v1/sessions/{id}/audit", kPathQuery},
      {"GET", "/api/v1/sessions/{id}/audit/report", kPath},
      {"GET", "/api/v1/sessions/{id}/audit/export", kPathQuery},
      {"GET", "/api/v1/sessions/{id}/audit/replay", kPath},
      {"GET", "/api/v1/harness", kNothing},
      {"PUT", "/api/v1/harness", kBody},
      {"GET", "/api/v1/harness/versions", kNothing},
      {"GET", "/api/v1/harness/detectors/efficacy", kNothing},
      {"GET", "/api/v1/harness/strategies/efficacy", kNothing},
      {"GET", "/api/v1/compliance/frameworks", kNothing},
      {"GET", "/api/v1/compliance/report", kReportQuery},
      {"POST", "/api/v1/compliance/report", kReportQuery},
      {"GET", "/api/v1/compliance/checklist", kQuery},
      {"GET", "/api/v1/skills", kNothing},
      {"GET", "/api/v1/skills/{name}", kPath},
      {"POST", "/api/v1/skills/compose", kBody},
      {"POST", "/api/v1/skills/validate", kBody},
      {"POST", "/api/v1/skills/scaffold", kBody},
      {"GET", "/api/v1/mcp/servers", kNothing},
      {"POST", "/api/v1/mcp/servers", kBody},
      {"DELETE", "/api/v1/mcp/servers/{name}", kPath},
      {"GET", "/api/v1/mcp/discover", kNothing},
      {"GET", "/api/v1/mcp/gateway", kNothing},
      {"POST", "/api/v1/mcp/gateway", kBody},
      {"GET", "/api/v1/mcp/server", kNothing},
      {"POST", "/api/v1/mcp/server", kBody},
      {"GET", "/api/v1/mcp/server/tools", kNothing},
      {"GET", "/api/v1/mcp/server/resources", kNothing},
      {"GET", "/api/v1/auth/config", kNothing},
      {"PUT", "/api/v1/auth/config", kBody},
      {"GET", "/api/v1/auth/status", kNothing},
      {"GET", "/api/v1/auth/users", kNothing},
      {"POST", "/api/v1/auth/users", kBody},
      {"DELETE", "/api/v1/auth/users/{email}", kPath},
      {"POST", "/api/v1/auth/test", kNothing},
      {"GET", "/api/v1/export/configs", kNothing},
      {"PUT", "/api/v1/export/configs", kBody},
      {"POST", "/api/v1/export/test/{target}", kPath},
      {"POST", "/api/v1/export/trigger", kBody},
      {"GET", "/api/v1/export/alerting", kNothing},
      {"PUT", "/api/v1/export/alerting", kBody},
      {"GET", "/api/v1/marketplace/search", kSearchQuery},
      {"GET", "/api/v1/marketplace/plugins/{name}", kPath},
      {"DELETE", "/api/v1/marketplace/plugins/{name}", kPath},
      {"GET", "/api/v1/marketplace/installed", kNothing},
      {"POST", "/api/v1/marketplace/install", kBody},
      {"POST", "/api/v1/marketplace/publish", kBody},
      {"GET", "/api/v1/cloud/providers", kNothing},
      {"POST", "/api/v1/cloud/providers/{provider}/configure", kPathBody},
      {"GET", "/api/v1/cloud/providers/{provider}/status", kPath},
      {"POST", "/api/v1/cloud/deploy", kBody},
      {"GET", "/api/v1/analytics/overview", kNothing},
      {"GET", "/api/v1/analytics/tokens", kNothing},
      {"GET", "/api/v1/analytics/costs", kNothing},
      {"GET", "/api/v1/analytics/interventions", kNothing},
      {"GET", "/api/v1/analytics/health", kNothing},
      {"POST", "/api/v1/meta/improve", kBody},
      {"GET", "/api/v1/meta/weaknesses", kNothing},
      {"GET", "/api/v1/meta/edits", kNothing},
      {"POST", "/api/v1/meta/edits/{id}/accept", kPath},
      {"POST", "/api/v1/meta/edits/{id}/reject", kPath},
      {"GET", "/api/v1/meta/ab-tests", kNothing},
      {"GET", "/api/v1/admin/keys", kNothing},
      {"POST", "/api/v1/admin/keys", kBody},
      {"DELETE", "/api/v1/admin/keys/{id}", kPath},
      {"GET", "/api/v1/admin/quotas", kNothing},
      {"PUT", "/api/v1/admin/quotas", kBody},
      {"POST", "/api/v1/ingest/event", kBody},
      {"POST", "/api/v1/ingest/transcript", kBody},
      {"GET", "/api/v1/agents/status", kNothing},
      {"POST", "/api/v1/ingest/batch", kBody},
      {"GET", "/api/v1/ingest/status", kNothing},
      {"GET", "/ws", kUpgrade},
      {"GET", "/style.css", kNothing},
      {"GET", "/app.js", kNothing},
      {"GET", "/", kNothing},
    };
    // Matches every group entry against every row by method and path. When two groups offer the
    // same route, the group later in all_group_routes order overwrites the earlier handler; an
    // entry with no row is skipped.
    for (const GroupRoute& g : all_group_routes())
      for (RouteEntry& row : rows)
        if (row.method == g.method && row.path == g.path) row.handler = g.handler;
    return rows;
  }();
  return table;
}

}  // namespace zevra::server
