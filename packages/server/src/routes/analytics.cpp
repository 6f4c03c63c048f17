// Summaries over every session. Several figures are fixed by design (tokens,
// costs, average health, the intervention list), not computed.

#include "routes/route_table.hpp"

namespace zevra::server {

namespace analytics {

// Counts statuses in one pass. A session that is neither Completed nor Running adds only to total,
// so three sessions (one Completed, one Running, one other) give 3, 1 and 1.
HttpResponse overview(const AppState& state, RouteCall&) {
  std::size_t total = 0, completed = 0, running = 0;
  {
    // The inner block ends the read view before the reply is built; every handler here uses the
    // same shape.
    auto sessions = state.session_store.read();
    total = sessions->size();
    for (const auto& [id, s] : *sessions) {
      completed += s.status == SessionStatus::Completed;
      running += s.status == SessionStatus::Running;
    }
  }
  // Only total_sessions, completed and running come from the store.
  return json_reply(sdk::Json{{"avg_health", 1.0},
                              {"completed", completed},
                              {"interventions_total", 0u},
                              {"running", running},
                              {"total_cost", 0.0},
                              {"total_sessions", total},
                              {"total_tokens", 0u}});
}

// One entry per stored session, with tokens always 0; an empty store gives an empty array.
HttpResponse tokens(const AppState& state, RouteCall&) {
  sdk::Json items = sdk::Json::array();
  {
    auto sessions = state.session_store.read();
    for (const auto& [id, s] : *sessions)
      items.push_back(sdk::Json{{"session_id", id}, {"status", status_json_text(s.status)}, {"tokens", 0u}});
  }
  return json_reply(sdk::Json{{"tokens", std::move(items)}});
}

// Same walk as tokens, with cost fixed at 0.0.
HttpResponse costs(const AppState& state, RouteCall&) {
  sdk::Json items = sdk::Json::array();
  {
    auto sessions = state.session_store.read();
    for (const auto& [id, s] : *sessions)
      items.push_back(sdk::Json{{"cost", 0.0}, {"session_id", id}, {"status", status_json_text(s.status)}});
  }
  return json_reply(sdk::Json{{"costs", std::move(items)}});
}

HttpResponse health(const AppState& state, RouteCall&) {
  sdk::Json items = sdk::Json::array();
  {
    auto sessions = state.session_store.read();
    for (const auto& [id, s] : *sessions) {
      // Sessions without a health score are skipped, so the array can hold fewer entries than
      // there are sessions.
      if (!s.health_score) continue;
      items.push_back(sdk::Json{{"overall", sdk::json_number(s.health_score->overall)},
                                {"session_id", id},
                                {"trend", sdk::name_of(s.health_score->trend)}});
    }
  }
  return json_reply(sdk::Json{{"health_trend", std::move(items)}});
}

HttpResponse interventions(const AppState& state, RouteCall&) {
  std::uint64_t total = 0;
  {
    auto sessions = state.session_store.read();
    // Sessions without a result add nothing, and saturating_add keeps the sum from wrapping. The
    // sum appears only as total, beside an interventions list that is always empty.
    for (const auto& [id, s] : *sessions)
      if (s.result) total = sdk::saturating_add(total, s.result->intervention_count);
  }
  return json_reply(sdk::Json{{"interventions", sdk::Json::array()}, {"total", total}});
}

}  // namespace analytics

// Every analytics route is a GET with no path parameter.
std::vector<GroupRoute> analytics_routes() {
  return {
      {"GET", "/api/v1/analytics/overview", analytics::overview},
      {"GET", "/api/v1/analytics/tokens", analytics::tokens},
      {"GET", "/api/v1/analytics/costs", analytics::costs},
      {"GET", "/api/v1/analytics/interventions", analytics::interventions},
      {"GET", "/api/v1/analytics/health", analytics::health},
  };
}

}  // namespace zevra::server
