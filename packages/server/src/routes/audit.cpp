// One session's audit view: the trail of its stored events, a run report, an
// export notice and a replay timeline. Read-only; filters and exports are
// echoed, not carried out.

#include "routes/route_table.hpp"

namespace zevra::server {

namespace audit {

namespace {

/// Each stored event's JSON value, {} where the writer cannot write it.
sdk::Json event_values(const SessionState& s) {
  sdk::Json out = sdk::Json::array();
  // One output element per stored event, in stored order, so positions still match s.events where
  // serialize fails.
  for (const sdk::AgentEvent& e : s.events) {
    auto v = e.serialize();
    out.push_back(v ? std::move(*v) : sdk::Json::object());
  }
  return out;
}

// Carries only the error member and no session_id; get_report and replay answer an unknown id with
// it.
HttpResponse not_found() { return json_reply(sdk::Json{{"error", "session not found"}}); }

}  // namespace

HttpResponse get_audit(const AppState& state, RouteCall& call) {
  sdk::Json reply;
  {
    auto sessions = state.session_store.read();
    auto it = sessions->find(call.path_text);
    if (it == sessions->end()) {
      // Unlike the other handlers here, an unknown id still gets an empty events array and the
      // requested id echoed back.
      reply = sdk::Json{{"error", "session not found"}, {"events", sdk::Json::array()}, {"session_id", call.path_text}};
    } else {
      sdk::Json events = event_values(it->second);
      sdk::Json filters = sdk::Json::object();
      // Query pairs are only echoed under filters; they select nothing, and every event is
      // returned.
      for (const auto& [k, v] : call.query) filters[k] = v;
      const std::size_t count = events.size();
      reply = sdk::Json{{"count", count}, {"events", std::move(events)}, {"filters", std::move(filters)},
                        {"session_id", call.path_text}};
    }
  }
  return json_reply(reply);
}

// Reports on one session: result is null when the session has none, and events_count is the number
// of stored events.
HttpResponse get_report(const AppState& state, RouteCall& call) {
  sdk::Json reply;
  {
    auto sessions = state.session_store.read();
    auto it = sessions->find(call.path_text);
    if (it == sessions->end()) return not_found();
    const SessionState& s = it->second;
    // A result with at least one intervention gives "active"; no result, or a count of zero, gives
    // "passive".
    const bool active = s.result && s.result->intervention_count != 0;
    reply = sdk::Json{{"agent_type", s.agent_type},
                      {"events_count", s.events.size()},
                      {"harness_effectiveness", active ? "active" : "passive"},
                      {"result", s.result ? s.result->serialize() : sdk::Json(nullptr)},
                      {"session_id", call.path_text},
                      {"status", status_json_text(s.status)},
                      {"task", s.task}};
  }
  return json_reply(reply);
}

HttpResponse export_audit(const AppState& state, RouteCall& call) {
  auto f = call.query.find("format");
  // Any format text is echoed without checking; without the key the format is json.
  std::string format = f == call.query.end() ? "json" : f->second;
  std::size_t count = 0;
  {
    auto sessions = state.session_store.read();
    // An unknown session gives an events count of 0 and still reports exported true.
    if (auto it = sessions->find(call.path_text); it != sessions->end()) count = it->second.events.size();
  }
  return json_reply(
      sdk::Json{{"events", count}, {"exported", true}, {"format", std::move(format)}, {"session_id", call.path_text}});
}

// Same event values as get_audit, placed under timeline, with bookmarks always empty.
HttpResponse replay(const AppState& state, RouteCall& call) {
  sdk::Json timeline;
  {
    auto sessions = state.session_store.read();
    auto it = sessions->find(call.path_text);
    if (it == sessions->end()) return not_found();
    timeline = event_values(it->second);
  }
  return json_reply(
      sdk::Json{{"bookmarks", sdk::Json::array()}, {"session_id", call.path_text}, {"timeline", std::move(timeline)}});
}

}  // namespace audit

// Each route takes the session id from its {id} segment, which the handlers read as
// call.path_text.
std::vector<GroupRoute> audit_routes() {
  return {
      {"GET", "/api/v1/sessions/{id}/audit", audit::get_audit},
      {"GET", "/api/v1/sessions/{id}/audit/report", audit::get_report},
      {"GET", "/api/v1/sessions/{id}/audit/export", audit::export_audit},
      {"GET", "/api/v1/sessions/{id}/audit/replay", audit::replay},
  };
}

}  // namespace zevra::server
