/*
 * Matches request paths against registered patterns, checks each request's Host, Origin and target
 * authority, and turns the matched route's declared inputs (path parameter, query, JSON body,
 * WebSocket handshake) into a RouteCall before calling its handler. handle is the entry point:
 * check_peer first, then dispatch unless the request is a preflight, then add_cors on whatever
 * came out. refuse runs the same peer check and CORS on a refusal decided elsewhere. Patterns are
 * split into segments once, in add, and match compares those with the split request path.
 */
#include "http/router.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "http/header_text.hpp"
#include "support/json_reading.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::server {

namespace {

using detail::iequals;
using detail::trim;

// The request headers whose values change the CORS answer, sent on every CORS reply and on
// refusals.
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

// The leading slash is dropped and every other slash splits, so "/" gives one empty segment and
// "/a/" gives "a" and an empty one; match relies on these segment counts.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_param(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

/// True when `a` has a literal segment where `b` has a parameter, at the
/// first segment where the two differ in kind.
bool more_specific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool pa = is_param(a[i]), pb = is_param(b[i]);
    // Example: "/keys/{id}" against "/{kind}/{id}" differs in kind at segment 0, where b has the
    // parameter, so a is more specific.
    if (pa != pb) return pb;
  }
  return false;
}

/// True when any of the comma-separated tokens of any value equals `token`.
bool has_token(const HttpRequest& req, std::string_view header, std::string_view token) {
  // Covers both repeated fields and one field listing several tokens, as in "Connection:
  // keep-alive, Upgrade"; tokens are trimmed and compared case-insensitively.
  for (auto v : req.header_values(header)) {
    while (true) {
      auto comma = v.find(',');
      if (iequals(trim(v.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool is_json_content_type(const std::string* ct) {
  if (!ct) return false;
  // Parameters after ';' are ignored, so "application/json; charset=utf-8" counts as JSON, as does
  // any "+json" subtype such as "application/ld+json"; a subtype of just "+json" does not.
  std::string_view essence = trim(std::string_view(*ct).substr(0, ct->find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = essence.substr(0, slash), sub = essence.substr(slash + 1);
  if (!iequals(type, "application")) return false;
  if (iequals(sub, "json")) return true;
  return sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json");
}

bool is_websocket_handshake(const HttpRequest& req) {
  // Only GET with a version of at least 11 (HTTP/1.1) can upgrade; the version header must be
  // exactly 13 and the key present and non-blank.
  if (req.method != "GET" || req.version < 11) return false;
  if (!has_token(req, "connection", "upgrade")) return false;
  if (!has_token(req, "upgrade", "websocket")) return false;
  const std::string* ver = req.header("sec-websocket-version");
  if (!ver || trim(*ver) != "13") return false;
  const std::string* key = req.header("sec-websocket-key");
  return key && !trim(*key).empty();
}

/// A browser's fetch of a service worker's script, to register the worker
/// or to check it for an update.
bool is_worker_script_request(const HttpRequest& req) {
  const std::string* sw = req.header("service-worker");
  return sw && iequals(trim(*sw), "script");
}

// Items are compared exactly, without trimming, so the field list must hold bare names like "a,b".
bool is_record_field(std::string_view fields, std::string_view key) {
  while (!fields.empty()) {
    auto comma = fields.find(',');
    if (fields.substr(0, comma) == key) return true;
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  return false;
}

/// The query as a map (a repeated key keeps its last value), or the refusal
/// text when a key or value is not valid UTF-8 or a record field is repeated.
sdk::Result<std::map<std::string, std::string>> parse_query(std::optional<std::string_view> q,
                                                            std::string_view record_fields) {
  std::map<std::string, std::string> out;
  if (!q) return out;
  std::string_view s = *q;
  while (!s.empty()) {
    auto amp = s.find('&');
    auto pair = s.substr(0, amp);
    // Empty pairs from "&&" or a trailing '&' are skipped; a key with no '=' gets an empty value.
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string val = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
      if (!sdk::detail::is_valid_utf8(key) || !sdk::detail::is_valid_utf8(val))
        return sdk::make_err(std::string("Failed to deserialize query string: not valid UTF-8"));
      // Only keys named in record_fields may not repeat; any other repeated key takes its last
      // value.
      if (out.contains(key) && is_record_field(record_fields, key))
        return sdk::make_err("Failed to deserialize query string: duplicate field `" + key + "`");
      out.insert_or_assign(std::move(key), std::move(val));
    }
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp + 1);
  }
  return out;
}

HttpResponse error_reply(unsigned status, std::string_view message) {
  return json_reply(sdk::Json{{"error", std::string(message)}}, status);
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape needs two hex digits after the '%'; a '%' without them, as in "%zz" or a trailing
    // "%4", is copied as it stands.
    if (c == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        // Example: "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

Router::Router(HostPolicy hosts) : hosts_(std::move(hosts)) {}

void Router::add(std::string method, std::string pattern, Takes takes, RouteHandler handler) {
  for (auto& p : paths_) {
    // A pattern registered again gains another method instead of a second PathRoute, so match sees
    // each pattern only once.
    if (p.pattern == pattern) {
      p.methods.push_back({std::move(method), takes, std::move(handler)});
      return;
    }
  }
  PathRoute p;
  p.segments = split_segments(pattern);
  p.pattern = std::move(pattern);
  p.methods.push_back({std::move(method), takes, std::move(handler)});
  paths_.push_back(std::move(p));
}

void Router::set_fallback(RouteHandler handler) { fallback_ = std::move(handler); }

void Router::set_worker_script(RouteHandler handler) { worker_script_ = std::move(handler); }

bool Router::answers_worker_script(const HttpRequest& req) const {
  return worker_script_ && is_worker_script_request(req);
}

std::size_t Router::route_count() const {
  std::size_t n = 0;
  for (const auto& p : paths_) n += p.methods.size();
  return n;
}

const Router::PathRoute* Router::match(std::string_view path, std::string* raw_param) const {
  if (path.empty() || path.front() != '/') return nullptr;
  auto segs = split_segments(path);
  // Of the patterns that match, the one with a literal segment where the
  // others have a parameter, earliest segment first, wins: registration
  // order never decides.
  const PathRoute* best = nullptr;
  std::string best_param;
  for (const auto& p : paths_) {
    if (p.segments.size() != segs.size()) continue;
    bool ok = true;
    // When a pattern has several parameters, only the last parameter's segment is kept.
    std::string param;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      // A parameter segment matches any non-empty segment; literal segments must match exactly,
      // case included.
      if (is_param(p.segments[i])) {
        if (segs[i].empty()) ok = false;
        else param = segs[i];
      } else if (p.segments[i] != segs[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    // A later match replaces the current best only when it is more specific than it.
    if (best && !more_specific(p.segments, best->segments)) continue;
    best = &p;
    best_param = std::move(param);
  }
  if (best && raw_param) *raw_param = std::move(best_param);
  return best;
}

std::string Router::allowed_methods(std::string_view path) const {
  const PathRoute* p = match(path, nullptr);
  if (!p) return {};
  std::string out;
  for (const auto& m : p->methods) {
    if (!out.empty()) out += ',';
    out += m.method;
    // HEAD is answered wherever GET is, so it is listed beside it: a path with GET and POST gives
    // "GET,HEAD,POST".
    if (m.method == "GET") out += ",HEAD";
  }
  return out;
}

HttpResponse Router::dispatch(const HttpRequest& req) const {
  const bool head = req.method == "HEAD";
  auto answer_whole_path = [&](const RouteHandler& handler) {
    RouteCall call{req, {}, {}, {}};
    HttpResponse r = handler(call);
    r.omit_body = r.omit_body || head;
    return r;
  };
  // Checked before the target length, so a worker script check is answered even when its target
  // was cut to "/".
  if (answers_worker_script(req)) return answer_whole_path(worker_script_);
  if (req.target_too_long)
    return text_reply(414, "URI Too Long: the request target is over the server's limit for a request's header");
  std::string raw_param;
  const PathRoute* p = match(req.path(), &raw_param);
  if (!p) {
    if (!fallback_) return text_reply(404, "Not Found");
    return answer_whole_path(fallback_);
  }
  const MethodRoute* route = nullptr;
  for (const auto& m : p->methods)
    if (m.method == req.method || (head && m.method == "GET")) {
      route = &m;
      if (m.method == req.method) break;
    }
  if (!route) {
    HttpResponse r;
    r.status = 405;
    r.headers.emplace_back("allow", allowed_methods(req.path()));
    return r;
  }

  RouteCall call{req, {}, {}, {}};
  if (route->takes.path_text) {
    // Path text decodes without turning '+' into a space, unlike query text.
    call.path_text = percent_decode(raw_param, false);
    if (!sdk::detail::is_valid_utf8(call.path_text)) return text_reply(400, "Invalid URL: path parameter is not valid UTF-8");
  }
  if (route->takes.query) {
    auto q = parse_query(req.query(), route->takes.query_fields);
    if (!q) return text_reply(400, q.error());
    call.query = std::move(*q);
  }
  if (route->takes.json_body) {
    if (!is_json_content_type(req.header("content-type")))
      return text_reply(415, "Expected request with `Content-Type: application/json`");
    // Either the reader's flag or the body's own size over kBodyLimit gives 413.
    if (req.body_too_large || req.body.size() > kBodyLimit) return text_reply(413, "Failed to buffer the request body: length limit exceeded");
    auto v = sdk::parse_json(req.body, kBodyReading);
    if (!v) return text_reply(400, "Failed to parse the request body as JSON");
    call.body = std::move(*v);
  }
  if (route->takes.websocket && !is_websocket_handshake(req))
    return text_reply(400, "Invalid WebSocket upgrade request");
  HttpResponse r = route->handler(call);
  r.omit_body = r.omit_body || head;
  return r;
}

std::optional<HttpResponse> Router::check_peer(const HttpRequest& req) const {
  auto refuse = [](const char* what) {
    auto r = error_reply(403, what);
    r.headers.emplace_back("vary", kVary);
    return r;
  };
  // An absolute-form target names the host it is for, whatever Host says.
  if (auto authority = req.target_authority(); authority && !hosts_.host_allowed(*authority))
    return refuse("host not allowed");
  // Every Host and Origin value must be allowed; one bad value among several refuses the request.
  for (auto host : req.header_values("host"))
    if (!hosts_.host_allowed(host)) return refuse("host not allowed");
  for (auto origin : req.header_values("origin"))
    if (!hosts_.origin_allowed(origin, req.local_port)) return refuse("origin not allowed");
  return std::nullopt;
}

void Router::add_cors(const HttpRequest& req, HttpResponse& r) {
  // Only allowed origins (the server's own, or an extra allowed name) get
  // this far; they are echoed, never "*".
  if (const std::string* origin = req.header("origin")) r.set_header("access-control-allow-origin", *origin);
  // A preflight gets wildcard methods and headers; other replies expose all their headers to the
  // page.
  if (req.method == "OPTIONS") {
    r.set_header("access-control-allow-methods", "*");
    r.set_header("access-control-allow-headers", "*");
  } else {
    r.set_header("access-control-expose-headers", "*");
  }
  r.set_header("vary", kVary);
}

// The route's pattern, never the path itself: a path segment can carry a
// secret (an API key being revoked) that must not reach the log.
std::string Router::route_for_log(const HttpRequest& req) const {
  const PathRoute* p = match(req.path(), nullptr);
  return p ? p->pattern : std::string("(page)");
}

HttpResponse Router::handle(const HttpRequest& req) const noexcept {
  try {
    // The peer check runs before anything else, so a refused request never reaches a handler.
    if (auto refused = check_peer(req)) return std::move(*refused);
    HttpResponse r;
    // A preflight (OPTIONS) is never dispatched: it is answered with a default response plus the
    // CORS headers.
    if (req.method != "OPTIONS") {
      try {
        r = dispatch(req);
      } catch (const std::exception& e) {
        spdlog::error("request {} {} failed: {}", req.method, route_for_log(req), e.what());
        // The exception text goes into the JSON error body as well as into the log.
        r = error_reply(500, e.what());
      } catch (...) {
        spdlog::error("request {} {} failed", req.method, route_for_log(req));
        r = error_reply(500, "internal server error");
      }
    }
    add_cors(req, r);
    return r;
  } catch (...) {
    HttpResponse r;
    r.status = 500;
    return r;
  }
}

// For a refusal decided before routing: a failed peer check still replaces it, and an allowed
// origin still gets CORS headers so the page can read it.
HttpResponse Router::refuse(const HttpRequest& req, HttpResponse refusal) const noexcept {
  try {
    if (auto refused = check_peer(req)) return std::move(*refused);
    add_cors(req, refusal);
    return refusal;
  } catch (...) {
    HttpResponse r;
    r.status = 500;
    return r;
  }
}

}  // namespace zevra::server
