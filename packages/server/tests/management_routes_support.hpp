#pragma once
// Requests and apps for the in-process tests of the management route groups.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "http/router.hpp"
#include "routes/route_table.hpp"
#include "session/store.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::testing {

inline HttpRequest make_request(std::string method, std::string target, std::string body = {},
                                std::string content_type = "application/json") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  if (!body.empty() || r.method == "POST" || r.method == "PUT") r.headers.emplace_back("content-type", content_type);
  r.body = std::move(body);
  return r;
}

/// The reply body as JSON (null when it is not JSON).
inline sdk::Json reply_json(const HttpResponse& r) { return sdk::parse_json(r.body).value_or(sdk::Json()); }

/// An app over an empty store.
inline App empty_app() { return create_app(new_store(), HostPolicy{}); }

/// An app over a store holding two sessions with stored pipeline items, so a
/// route that should not depend on sessions can be checked against one that
/// holds some.
inline App seeded_app() {
  App app = create_app(new_store(), HostPolicy{});
  app.state.session_store.with_write([](SessionMap& m) {
    SessionState a("sess-a", "fix the build", "claude_code", "solo");
    a.status = SessionStatus::Running;
    a.event_count = 12;
    a.detections.push_back(sdk::Json{{"category", "loop"}, {"severity", "Warning"}, {"confidence", 0.8},
                                     {"description", "repeated tool call"}});
    a.interventions.push_back(sdk::Json{{"strategy", "nudge"}, {"action", "nudge"}});
    a.tool_counts["Bash"] = 3;
    SessionState b("sess-b", "(live agent session)", "claude_code", "claude-code");
    b.status = SessionStatus::Completed;
    b.stop_reason = "Session ended via Stop";
    m.insert_or_assign("sess-a", std::move(a));
    m.insert_or_assign("sess-b", std::move(b));
  });
  return app;
}

/// A router serving only `routes`, each with its table row's inputs, fixed
/// paths registered before parameter paths so that a fixed path always wins
/// over a parameter beside it.
inline std::shared_ptr<Router> group_router(const std::vector<GroupRoute>& routes, AppState state) {
  auto router = std::make_shared<Router>(HostPolicy{});
  for (bool with_param : {false, true}) {
    for (const GroupRoute& g : routes) {
      if ((g.path.find('{') != std::string_view::npos) != with_param) continue;
      Takes takes{};
      for (const RouteEntry& row : route_table())
        if (row.method == g.method && row.path == g.path) takes = row.takes;
      router->add(std::string(g.method), std::string(g.path), takes,
                  [state, h = g.handler](RouteCall& call) { return h(state, call); });
    }
  }
  router->set_fallback([](RouteCall&) { return serve_index(); });
  return router;
}

}  // namespace zevra::server::testing
