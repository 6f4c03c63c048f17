#pragma once
// Small helpers for the ingest tests: requests through the router of a real
// application, and JSON literals.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevra/sdk/json.hpp"
#include "app.hpp"
#include "http/router.hpp"
#include "session/store.hpp"

namespace zevra::server::testing_support {

inline sdk::Json json(std::string_view text) {
  auto v = sdk::parse_json(text);
  if (!v) throw std::invalid_argument("bad JSON literal in test: " + std::string(text));
  return *v;
}

inline HttpRequest make_request(std::string method, std::string target, std::string body = {},
                                std::string content_type = "application/json") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  if (!content_type.empty()) r.headers.emplace_back("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

inline HttpResponse post(const App& app, std::string target, std::string body) {
  return app.router->handle(make_request("POST", std::move(target), std::move(body)));
}

inline HttpResponse post(const App& app, std::string target, const sdk::Json& body) {
  return post(app, std::move(target), sdk::to_json_text(body));
}

inline HttpResponse get(const App& app, std::string target) {
  return app.router->handle(make_request("GET", std::move(target), {}, {}));
}

/// The reply's body as JSON (null when it is not JSON).
inline sdk::Json body_json(const HttpResponse& r) { return sdk::parse_json(r.body).value_or(sdk::Json()); }

/// An application whose live configuration enables no plug-in: replies then
/// hold only what ingestion itself makes.
inline App app_without_plugins() {
  App app = create_app(new_store(), HostPolicy{});
  auto config = app.state.harness_config.write();
  config->observers.clear();
  config->detectors.clear();
  config->strategies.clear();
  return app;
}

}  // namespace zevra::server::testing_support
