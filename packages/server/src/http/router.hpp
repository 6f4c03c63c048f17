#pragma once
// The dashboard server's router: a table of {method, path pattern, handler}
// plus a fallback, behind the Host/Origin checks and the CORS policy.
//
// Patterns are written like "/api/v1/sessions/{id}": a "{name}" segment
// matches exactly one non-empty path segment, every other segment matches
// literally and case-sensitively. A path with no route goes to the fallback
// whatever the method; a path with routes but not for the request's method
// gets 405 with an Allow header (a GET route also serves HEAD, without body).
// A request a browser makes for a service worker's script (it carries
// `Service-Worker: script`) goes to the worker handler, when one is set,
// whatever its path and method, even one whose target was too long to keep;
// any other such request gets 414. (The HTTP server likewise passes such a
// request on with a head over its limit; see `answers_worker_script`.)
//
// Handlers work on plain request/response values and never see the wire.
// Anything a handler throws becomes 500 with {"error": "..."}.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/json.hpp"
#include "http/host_check.hpp"
#include "http/http_request.hpp"
#include "http/http_response.hpp"

namespace zevra::server {

/// The inputs a handler extracts, taken in this order; the first that fails
/// ends the request with a standard refusal and the handler does not run.
struct Takes {
  bool path_text = false;  // the pattern's one parameter, percent-decoded, valid UTF-8 (else 400)
  bool query = false;      // the query string as a map of texts (else 400)
  /// For a query read into a record: its field names, comma-separated; a
  /// field given twice is refused with 400 (other keys may repeat, the last
  /// value wins).
  std::string_view query_fields = {};
  bool json_body = false;  // application/json or application/*+json (else 415), valid JSON (else 400)
  bool websocket = false;  // a valid WebSocket opening handshake (else 400)
};

/// What a handler receives.
struct RouteCall {
  const HttpRequest& request;
  std::string path_text;
  std::map<std::string, std::string> query;
  sdk::Json body;
};

using RouteHandler = std::function<HttpResponse(RouteCall&)>;

/// The largest body a request may carry (2 MiB); larger bodies get 413.
inline constexpr std::size_t kBodyLimit = 2097152;

class Router {
 public:
  explicit Router(HostPolicy hosts = {});

  /// Registers one method route; a second method on a known pattern joins it.
  void add(std::string method, std::string pattern, Takes takes, RouteHandler handler);
  /// Answers every request whose path matches no pattern, whatever its method.
  void set_fallback(RouteHandler handler);
  /// Answers every request for a service worker's script, whatever its path
  /// and method (after the Host/Origin checks, like every route).
  void set_worker_script(RouteHandler handler);
  /// True when `req` is a request for a service worker's script and a worker
  /// handler is set: `handle` answers it whatever its target, and the HTTP
  /// server passes it on even with a head over its limit.
  bool answers_worker_script(const HttpRequest& req) const;

  /// The whole answer to one request: Host and Origin checks, CORS, routing,
  /// extraction, the handler. Never throws.
  HttpResponse handle(const HttpRequest& req) const noexcept;
  /// A refusal made before routing (e.g. 413 by the HTTP server), passed
  /// through the same Host/Origin checks and CORS headers.
  HttpResponse refuse(const HttpRequest& req, HttpResponse refusal) const noexcept;

  /// The 403 answer when Host or Origin is not allowed (what `handle` and
  /// `refuse` answer then), else nullopt: lets the HTTP server refuse a
  /// request on its header alone, before it asks for the body.
  std::optional<HttpResponse> check_peer(const HttpRequest& req) const;

  /// The Allow header value for a path, or "" when no pattern matches it.
  std::string allowed_methods(std::string_view path) const;
  std::size_t route_count() const;

 private:
  struct MethodRoute {
    std::string method;
    Takes takes;
    RouteHandler handler;
  };
  struct PathRoute {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
  };

  const PathRoute* match(std::string_view path, std::string* raw_param) const;
  HttpResponse dispatch(const HttpRequest& req) const;
  std::string route_for_log(const HttpRequest& req) const;
  static void add_cors(const HttpRequest& req, HttpResponse& r);

  HostPolicy hosts_;
  std::vector<PathRoute> paths_;
  RouteHandler fallback_;
  RouteHandler worker_script_;
};

/// "%41+b" -> "A b" (plus as space when `plus_is_space`); a '%' not followed
/// by two hex digits stays as it is.
std::string percent_decode(std::string_view s, bool plus_is_space);

}  // namespace zevra::server
