#include "routes/route_table.hpp"

#include "app.hpp"
#include "routes/stream.hpp"
#include "ws/ws_feed.hpp"

namespace zevra::server {

namespace {

constexpr Takes kNothing{};
constexpr Takes kPath{.path_text = true};
constexpr Takes kQuery{.query = true};
constexpr Takes kPathQuery{.path_text = true, .query = true};
constexpr Takes kBody{.json_body = true};
constexpr Takes kPathBody{.path_text = true, .json_body = true};
constexpr Takes kUpgrade{.websocket = true};

HttpResponse serve_stream(const AppState& s, RouteCall& c) { return stream::session_stream(s, c.path_text); }
HttpResponse serve_ws(const AppState& s, RouteCall&) { return ws_handler(s); }
HttpResponse serve_index_route(const AppState&, RouteCall&) { return serve_index(); }

}  // namespace

// PUT /api/v1/export/configs has no path parameter: its handler gets the JSON
// body only and chooses its own "updated" text.
const std::vector<RouteEntry>& route_table() {
  static const std::vector<RouteEntry> table = {
      {"GET", "/api/v1/health", kNothing, nullptr},
      {"GET", "/api/v1/status", kNothing, nullptr},
      {"GET", "/api/v1/health/readiness", kNothing, nullptr},
      {"GET", "/api/v1/sessions", kNothing, nullptr},
      {"POST", "/api/v1/sessions", kNothing, nullptr},
      {"GET", "/api/v1/sessions/{id}", kPath, nullptr},
      {"DELETE", "/api/v1/sessions/{id}", kPath, nullptr},
      {"GET", "/api/v1/sessions/{id}/stream", kPath, serve_stream},
      {"GET", "/api/v1/sessions/{id}/analysis", kPath, nullptr},
      {"GET", "/api/v1/sessions/{id}/checkpoints", kPath, nullptr},
      {"POST", "/api/v1/sessions/{id}/pause", kPath, nullptr},
      {"POST", "/api/v1/sessions/{id}/resume", kPath, nullptr},
      {"GET", "/api/v1/sessions/{id}/audit", kPathQuery, nullptr},
      {"GET", "/api/v1/sessions/{id}/audit/report", kPath, nullptr},
      {"GET", "/api/v1/sessions/{id}/audit/export", kPathQuery, nullptr},
      {"GET", "/api/v1/sessions/{id}/audit/replay", kPath, nullptr},
      {"GET", "/api/v1/harness", kNothing, nullptr},
      {"PUT", "/api/v1/harness", kBody, nullptr},
      {"GET", "/api/v1/harness/versions", kNothing, nullptr},
      {"GET", "/api/v1/harness/detectors/efficacy", kNothing, nullptr},
      {"GET", "/api/v1/harness/strategies/efficacy", kNothing, nullptr},
      {"GET", "/api/v1/compliance/frameworks", kNothing, nullptr},
      {"GET", "/api/v1/compliance/report", kQuery, nullptr},
      {"POST", "/api/v1/compliance/report", kQuery, nullptr},
      {"GET", "/api/v1/compliance/checklist", kQuery, nullptr},
      {"GET", "/api/v1/skills", kNothing, nullptr},
      {"GET", "/api/v1/skills/{name}", kPath, nullptr},
      {"POST", "/api/v1/skills/compose", kBody, nullptr},
      {"POST", "/api/v1/skills/validate", kBody, nullptr},
      {"POST", "/api/v1/skills/scaffold", kBody, nullptr},
      {"GET", "/api/v1/mcp/servers", kNothing, nullptr},
      {"POST", "/api/v1/mcp/servers", kBody, nullptr},
      {"DELETE", "/api/v1/mcp/servers/{name}", kPath, nullptr},
      {"GET", "/api/v1/mcp/discover", kNothing, nullptr},
      {"GET", "/api/v1/mcp/gateway", kNothing, nullptr},
      {"POST", "/api/v1/mcp/gateway", kBody, nullptr},
      {"GET", "/api/v1/mcp/server", kNothing, nullptr},
      {"POST", "/api/v1/mcp/server", kBody, nullptr},
      {"GET", "/api/v1/mcp/server/tools", kNothing, nullptr},
      {"GET", "/api/v1/mcp/server/resources", kNothing, nullptr},
      {"GET", "/api/v1/auth/config", kNothing, nullptr},
      {"PUT", "/api/v1/auth/config", kBody, nullptr},
      {"GET", "/api/v1/auth/status", kNothing, nullptr},
      {"GET", "/api/v1/auth/users", kNothing, nullptr},
      {"POST", "/api/v1/auth/users", kBody, nullptr},
      {"DELETE", "/api/v1/auth/users/{email}", kPath, nullptr},
      {"POST", "/api/v1/auth/test", kNothing, nullptr},
      {"GET", "/api/v1/export/configs", kNothing, nullptr},
      {"PUT", "/api/v1/export/configs", kBody, nullptr},
      {"POST", "/api/v1/export/test/{target}", kPath, nullptr},
      {"POST", "/api/v1/export/trigger", kBody, nullptr},
      {"GET", "/api/v1/export/alerting", kNothing, nullptr},
      {"PUT", "/api/v1/export/alerting", kBody, nullptr},
      {"GET", "/api/v1/marketplace/search", kQuery, nullptr},
      {"GET", "/api/v1/marketplace/plugins/{name}", kPath, nullptr},
      {"DELETE", "/api/v1/marketplace/plugins/{name}", kPath, nullptr},
      {"GET", "/api/v1/marketplace/installed", kNothing, nullptr},
      {"POST", "/api/v1/marketplace/install", kBody, nullptr},
      {"POST", "/api/v1/marketplace/publish", kBody, nullptr},
      {"GET", "/api/v1/cloud/providers", kNothing, nullptr},
      {"POST", "/api/v1/cloud/providers/{provider}/configure", kPathBody, nullptr},
      {"GET", "/api/v1/cloud/providers/{provider}/status", kPath, nullptr},
      {"POST", "/api/v1/cloud/deploy", kBody, nullptr},
      {"GET", "/api/v1/analytics/overview", kNothing, nullptr},
      {"GET", "/api/v1/analytics/tokens", kNothing, nullptr},
      {"GET", "/api/v1/analytics/costs", kNothing, nullptr},
      {"GET", "/api/v1/analytics/interventions", kNothing, nullptr},
      {"GET", "/api/v1/analytics/health", kNothing, nullptr},
      {"POST", "/api/v1/meta/improve", kBody, nullptr},
      {"GET", "/api/v1/meta/weaknesses", kNothing, nullptr},
      {"GET", "/api/v1/meta/edits", kNothing, nullptr},
      {"POST", "/api/v1/meta/edits/{id}/accept", kPath, nullptr},
      {"POST", "/api/v1/meta/edits/{id}/reject", kPath, nullptr},
      {"GET", "/api/v1/meta/ab-tests", kNothing, nullptr},
      {"GET", "/api/v1/admin/keys", kNothing, nullptr},
      {"POST", "/api/v1/admin/keys", kBody, nullptr},
      {"DELETE", "/api/v1/admin/keys/{id}", kPath, nullptr},
      {"GET", "/api/v1/admin/quotas", kNothing, nullptr},
      {"PUT", "/api/v1/admin/quotas", kBody, nullptr},
      {"POST", "/api/v1/ingest/event", kBody, nullptr},
      {"POST", "/api/v1/ingest/transcript", kBody, nullptr},
      {"GET", "/api/v1/agents/status", kNothing, nullptr},
      {"POST", "/api/v1/ingest/batch", kBody, nullptr},
      {"GET", "/api/v1/ingest/status", kNothing, nullptr},
      {"GET", "/ws", kUpgrade, serve_ws},
      {"GET", "/style.css", kNothing, nullptr},
      {"GET", "/app.js", kNothing, nullptr},
      {"GET", "/", kNothing, serve_index_route},
  };
  return table;
}

}  // namespace zevra::server
