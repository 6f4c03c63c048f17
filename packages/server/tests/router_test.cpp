/*
 * Exercises the HTTP Router through its handle entry point, and checks the route table that the
 * application wires. The RouterTest fixture registers handlers that echo back the tag, path text,
 * query and body they received, and appends each tag to calls, so a test sees both the answer and
 * which handler ran. Requests come from request(), which fixes the local port at 3000, and headers
 * are read with header_or. The table tests compare route_table() row by row against an expected
 * list and match group handlers to its rows. They also check that overlapping patterns resolve by
 * literal segments rather than by order, and the last test drives the router that create_app
 * builds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app.hpp"
#include "http/router.hpp"
#include "routes/route_table.hpp"
#include "session/store.hpp"
#include "routes/stream.hpp"

namespace zevra::server {
namespace {

// Every request gets local_port 3000, so the allowed host and origin cases below all name port
// 3000. Headers keep the given order and may repeat a name, which the refusal cases rely on.
HttpRequest request(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.local_port = 3000;
  return r;
}

std::string header_or(const HttpResponse& r, std::string_view name, std::string fallback = "<none>") {
  const std::string* v = r.header(name);
  return v ? *v : fallback;
}

/// A router whose handlers record what they received.
class RouterTest : public ::testing::Test {
 protected:
  // Each route records its tag in calls before replying, so a test can tell a handler that ran
  // from a refusal made before dispatch. The routes cover each takes flag: path text, query, JSON
  // body and websocket. A throwing handler and a fallback page complete the set.
  void SetUp() override {
    // echo(tag) builds a handler that replies with its tag, the extracted path_text and body, and
    // a query object. The query key is set only when the query map has entries.
    auto echo = [this](std::string tag) {
      return [this, tag](RouteCall& c) {
        calls.push_back(tag);
        sdk::Json out = {{"tag", tag}, {"param", c.path_text}, {"body", c.body}};
        for (const auto& [k, v] : c.query) out["query"][k] = v;
        return json_reply(out);
      };
    };
    router.add("GET", "/api/v1/harness", {}, echo("harness-get"));
    router.add("PUT", "/api/v1/harness", {.json_body = true}, echo("harness-put"));
    router.add("GET", "/api/v1/sessions", {}, echo("list"));
    router.add("GET", "/api/v1/sessions/{id}", {.path_text = true}, echo("get"));
    router.add("GET", "/api/v1/items/{id}/audit", {.path_text = true, .query = true}, echo("audit"));
    router.add("POST", "/api/v1/cloud/{p}/configure", {.path_text = true, .json_body = true}, echo("configure"));
    router.add("GET", "/ws", {.websocket = true}, echo("ws"));
    // Throws instead of replying. The failure tests expect its message back in a 500 JSON error,
    // and expect later requests to still route.
    router.add("GET", "/boom", {}, [](RouteCall&) -> HttpResponse { throw std::runtime_error("boom"); });
    // A path that no pattern matches reaches this fallback whatever the method, and it records
    // "page".
    router.set_fallback([this](RouteCall&) {
      calls.push_back("page");
      return serve_index();
    });
  }

  // Parses the body as JSON and gives a default Json when parse_json yields no value, so a
  // non-JSON body compares as empty instead of failing.
  sdk::Json body_of(const HttpResponse& r) { return sdk::parse_json(r.body).value_or(sdk::Json()); }

  Router router;
  // Tags of the handlers that ran, in order. Tests clear it before each case they check.
  std::vector<std::string> calls;
};

// Each case misses every pattern: a trailing slash adds an empty segment, an extra segment or
// different letter case does not match, and an unmatched path never gives 405. All of them reach
// the fallback, which answers 200 with HTML.
TEST_F(RouterTest, PathsWithoutRouteServeThePageForAnyMethod) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/api/v1/nothing-here"}, {"POST", "/somewhere/else"}, {"GET", "/api/v1/sessions/"},
      {"DELETE", "/api/v1/sessions/a/b"}, {"GET", "/API/v1/sessions"}, {"PATCH", "/"},
  };
  for (const auto& [method, target] : cases) {
    calls.clear();
    HttpResponse r = router.handle(request(method, target));
    EXPECT_EQ(r.status, 200u) << method << " " << target;
    EXPECT_EQ(header_or(r, "content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(calls, std::vector<std::string>{"page"}) << target;
  }
}

// A matched path with an unregistered method gets 405 with an empty body and runs no handler.
// Allow joins the registered methods with commas and adds HEAD wherever GET exists, so GET and PUT
// on harness give "GET,HEAD,PUT".
TEST_F(RouterTest, MethodNotOfferedGets405WithAllow) {
  HttpResponse r = router.handle(request("DELETE", "/api/v1/harness"));
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(header_or(r, "allow"), "GET,HEAD,PUT");
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(calls.empty());
  // The trailing slash leaves an empty last segment, so no pattern matches and the fallback
  // answers 200 instead of 405.
  EXPECT_EQ(router.handle(request("POST", "/api/v1/cloud/x/configure/")).status, 200u);  // no match: page
  EXPECT_EQ(header_or(router.handle(request("PUT", "/api/v1/sessions/abc")), "allow"), "GET,HEAD");
}

// HEAD runs the GET handler, so list is recorded, and marks the response omit_body. The fallback
// page gets omit_body for HEAD too, while GET leaves it false.
TEST_F(RouterTest, HeadRunsGetWithoutBody) {
  HttpResponse r = router.handle(request("HEAD", "/api/v1/sessions"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.omit_body);
  EXPECT_EQ(calls, std::vector<std::string>{"list"});
  EXPECT_TRUE(router.handle(request("HEAD", "/unknown")).omit_body);
  EXPECT_FALSE(router.handle(request("GET", "/api/v1/sessions")).omit_body);
}

// OPTIONS is answered before routing for any path, matched or not. The answer is an empty 200 that
// echoes the origin and allows any method and header, and no handler or fallback runs.
TEST_F(RouterTest, OptionsIsAnsweredByCorsWithoutRouting) {
  for (const char* target : {"/api/v1/harness", "/api/v1/ingest/event", "/nowhere"}) {
    HttpResponse r = router.handle(request("OPTIONS", target, {{"origin", "http://localhost:3000"}}));
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(header_or(r, "access-control-allow-origin"), "http://localhost:3000");
    EXPECT_EQ(header_or(r, "access-control-allow-methods"), "*");
    EXPECT_EQ(header_or(r, "access-control-allow-headers"), "*");
  }
  EXPECT_TRUE(calls.empty());
}

// Every answer carries Vary on the three CORS request headers, including the fallback page and a
// handler's 500. Allow-origin and expose-headers appear only when the request sent an origin, and
// the allowed origin is echoed even on a 405.
TEST_F(RouterTest, CorsHeadersOnEveryAnswer) {
  const char* const vary = "origin, access-control-request-method, access-control-request-headers";
  for (const char* target : {"/api/v1/sessions", "/page", "/boom"}) {
    HttpResponse with = router.handle(request("GET", target, {{"origin", "http://127.0.0.1:3000"}}));
    EXPECT_EQ(header_or(with, "access-control-allow-origin"), "http://127.0.0.1:3000") << target;
    EXPECT_EQ(header_or(with, "access-control-expose-headers"), "*") << target;
    EXPECT_EQ(header_or(with, "vary"), vary) << target;
    HttpResponse without = router.handle(request("GET", target));
    EXPECT_EQ(header_or(without, "access-control-allow-origin"), "<none>") << target;
    EXPECT_EQ(header_or(without, "vary"), vary) << target;
  }
  HttpResponse refused = router.handle(request("DELETE", "/api/v1/harness", {{"origin", "http://[::1]:3000"}}));
  EXPECT_EQ(header_or(refused, "access-control-allow-origin"), "http://[::1]:3000");
}

// Host and origin are checked before any method handling, so OPTIONS and POST are refused just
// like GET. Host is checked first: a foreign host with a foreign origin reports the host. A
// repeated host or origin field is refused even when one copy is allowed. A trailing dot after
// localhost, another port, another scheme and the origin null are all refused. A loopback origin
// under another loopback name, with the same scheme and port, passes.
TEST_F(RouterTest, ForeignHostOrOriginIsRefusedBeforeRouting) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    const char* error;
  };
  const Case cases[] = {
      {{{"host", "evil.test"}}, 403, "host not allowed"},
      {{{"host", "localhost:3000"}, {"host", "evil.test"}}, 403, "host not allowed"},
      {{{"host", "localhost:3000"}, {"origin", "http://evil.test"}}, 403, "origin not allowed"},
      {{{"host", "localhost:3000"}, {"origin", "null"}}, 403, "origin not allowed"},
      {{{"host", "evil.test"}, {"origin", "http://evil.test"}}, 403, "host not allowed"},
      {{{"host", "localhost."}}, 403, "host not allowed"},
      {{{"host", "localhost.:3000"}}, 403, "host not allowed"},
      {{{"host", "localhost:3000"}, {"origin", "http://localhost.:3000"}}, 403, "origin not allowed"},
      // Another port or scheme of this machine is another site.
      {{{"host", "localhost:3000"}, {"origin", "http://localhost:5173"}}, 403, "origin not allowed"},
      {{{"host", "[::1]:3000"}, {"origin", "https://localhost:3000"}}, 403, "origin not allowed"},
      {{{"host", "localhost:3000"}, {"origin", "http://localhost:3000"}, {"origin", "http://localhost:5173"}},
       403, "origin not allowed"},
      {{{"host", "[::1]:3000"}, {"origin", "http://127.0.0.1:3000"}}, 200, nullptr},
      {{{"host", "localhost:3000"}}, 200, nullptr},
  };
  for (const char* method : {"GET", "OPTIONS", "POST"}) {
    for (const auto& c : cases) {
      calls.clear();
      HttpResponse r = router.handle(request(method, "/api/v1/sessions", c.headers));
      // /api/v1/sessions registers only GET, so an allowed POST there is 405 rather than the 200
      // listed. OPTIONS still gets 200 from the CORS answer.
      if (std::string(method) == "POST" && c.status == 200) {
        EXPECT_EQ(r.status, 405u);
        continue;
      }
      EXPECT_EQ(r.status, c.status) << method;
      if (c.error) {
        EXPECT_EQ(body_of(r), (sdk::Json{{"error", c.error}})) << method;
        EXPECT_TRUE(calls.empty());
        // A refused request gets no allow-origin header, even when it sent an origin.
        EXPECT_EQ(header_or(r, "access-control-allow-origin"), "<none>");
      }
    }
  }
}

// An absolute-form target is checked by the host it names and routed by its
// path, whatever the Host field says.
TEST_F(RouterTest, AbsoluteFormTargetIsCheckedByItsHostAndRoutedByItsPath) {
  struct Case {
    const char* target;
    const char* host;
    unsigned status;
    const char* call;  // the handler that ran, if any
  };
  // The host after an @ is the one checked, and an empty authority is refused. An allowed
  // authority still fails when the Host field itself is foreign. An authority with no path routes
  // to the fallback page, with or without a query.
  const Case cases[] = {
      {"http://evil.example/api/v1/sessions", "localhost:3000", 403, nullptr},
      {"HTTPS://evil.example:3000/api/v1/sessions?x=1", "localhost:3000", 403, nullptr},
      {"http://localhost@evil.example/api/v1/sessions", "localhost:3000", 403, nullptr},
      {"http:///api/v1/sessions", "localhost:3000", 403, nullptr},
      {"http://localhost:3000/api/v1/sessions", "localhost:3000", 200, "list"},
      {"http://127.0.0.1:3000/api/v1/sessions/abc?q=1", "localhost:3000", 200, "get"},
      {"http://localhost:3000/api/v1/sessions", "evil.test", 403, nullptr},
      {"http://localhost:3000", "localhost:3000", 200, "page"},
      {"http://localhost:3000?x=1", "localhost:3000", 200, "page"},
  };
  for (const auto& c : cases) {
    calls.clear();
    HttpResponse r = router.handle(request("GET", c.target, {{"host", c.host}}));
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.target;
  }
  // path() and query() split an absolute-form target after its authority without percent-decoding.
  // target_authority() is nullopt for an origin-form target.
  HttpRequest abs = request("GET", "http://localhost:3000/api/v1/items/a%20b/audit?k=v");
  EXPECT_EQ(abs.path(), "/api/v1/items/a%20b/audit");
  EXPECT_EQ(abs.query(), "k=v");
  EXPECT_EQ(abs.target_authority(), "localhost:3000");
  EXPECT_EQ(request("GET", "/x?a").target_authority(), std::nullopt);
}

// The JSON body route accepts application/json in any letter case and with parameters, and this
// table also shows application/vnd.zevra+json passing. Text types and a missing content-type give
// 415. A body that fails to parse, is empty or holds invalid UTF-8 gives 400. The last body is
// kBodyLimit letters plus two quotes, kBodyLimit + 2 bytes in all, and gives 413. Every refusal is
// plain text and runs no handler.
TEST_F(RouterTest, JsonBodyRefusals) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status;
  };
  const Case cases[] = {
      {{{"content-type", "application/json"}}, R"({"dry_run":true})", 200},
      {{{"content-type", "Application/JSON; charset=utf-8"}}, "[1,2]", 200},
      {{{"content-type", "application/vnd.zevra+json"}}, "null", 200},
      {{{"content-type", "application/json"}}, "{not json", 400},
      {{{"content-type", "application/json"}}, "", 400},
      {{{"content-type", "application/json"}}, "{\"a\":\"\xff\"}", 400},
      {{{"content-type", "text/plain"}}, "{}", 415},
      {{{"content-type", "text/json"}}, "{}", 415},
      {{}, "{}", 415},
      {{{"content-type", "application/json"}}, "\"" + std::string(kBodyLimit, 'a') + "\"", 413},
  };
  for (const auto& c : cases) {
    calls.clear();
    HttpResponse r = router.handle(request("PUT", "/api/v1/harness", c.headers, c.body));
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(calls.size(), c.status == 200 ? 1u : 0u);
    if (c.status != 200) {
      EXPECT_EQ(header_or(r, "content-type"), "text/plain; charset=utf-8");
    }
  }
  // On success the handler sees the parsed JSON, which it echoes back under body.
  HttpResponse ok = router.handle(request("PUT", "/api/v1/harness", {{"content-type", "application/json"}}, "{\"x\":1}"));
  EXPECT_EQ(body_of(ok)["body"], (sdk::Json{{"x", 1}}));
}

// The parameter is percent-decoded once: %20 becomes a space and + stays as it is. %2F becomes a
// slash without splitting the segment, and a malformed escape such as %zz is kept as written. The
// query part is cut off before matching. Escapes that decode to bytes that are not valid UTF-8 get
// 400.
TEST_F(RouterTest, PathParameterIsDecodedAndChecked) {
  const std::pair<const char*, const char*> ok[] = {
      {"/api/v1/sessions/abc", "abc"},     {"/api/v1/sessions/a%20b", "a b"}, {"/api/v1/sessions/a+b", "a+b"},
      {"/api/v1/sessions/%E2%82%AC", "€"}, {"/api/v1/sessions/%zz", "%zz"},   {"/api/v1/sessions/x?y=1", "x"},
      {"/api/v1/sessions/%2F", "/"},
  };
  for (const auto& [target, param] : ok) {
    HttpResponse r = router.handle(request("GET", target));
    EXPECT_EQ(r.status, 200u) << target;
    EXPECT_EQ(body_of(r)["param"], param) << target;
  }
  // calls is cleared so the check after the loop covers only the bad cases, which must run no
  // handler.
  calls.clear();
  for (const char* bad : {"/api/v1/sessions/%FF", "/api/v1/sessions/%C0%AF", "/api/v1/sessions/%ED%A0%80"}) {
    EXPECT_EQ(router.handle(request("GET", bad)).status, 400u) << bad;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(RouterTest, ExtractionFollowsTheTakesOrder) {
  // Path text is taken before the body: a bad parameter wins over a bad body.
  HttpResponse r = router.handle(request("POST", "/api/v1/cloud/%FF/configure", {{"content-type", "text/plain"}}, "x"));
  EXPECT_EQ(r.status, 400u);
  // With both inputs valid, the parameter aws reaches the handler along with the parsed body.
  r = router.handle(request("POST", "/api/v1/cloud/aws/configure", {{"content-type", "application/json"}}, "{}"));
  EXPECT_EQ(body_of(r)["param"], "aws");
}

// In a plain query map a repeated key keeps its last value (a=2), and + and escapes are decoded in
// values. A key without = maps to an empty string, and the empty pair between && adds nothing. A
// bad escape in the query gives 400. With no query string, the map is empty and the handler sets
// no query key.
TEST_F(RouterTest, QueryMap) {
  HttpResponse r = router.handle(request("GET", "/api/v1/items/7/audit?a=1&b=x+y%21&a=2&flag&&c="));
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(body_of(r)["query"], (sdk::Json{{"a", "2"}, {"b", "x y!"}, {"flag", ""}, {"c", ""}}));
  EXPECT_EQ(router.handle(request("GET", "/api/v1/items/7/audit?a=%FF")).status, 400u);
  EXPECT_EQ(body_of(router.handle(request("GET", "/api/v1/items/7/audit")))["query"], sdk::Json());
}

// query_fields lists the keys this route reads, and only a repeat of one of those gives 400. Other
// keys may repeat and still reach the handler with their last value, as other=2 shows. Keys are
// compared whole, so qq does not count as q.
TEST_F(RouterTest, RecordQueryRefusesARepeatedFieldOnly) {
  router.add("GET", "/api/v1/search", {.query = true, .query_fields = "q,plugin_type"}, [](RouteCall& c) {
    sdk::Json out = sdk::Json::object();
    for (const auto& [k, v] : c.query) out[k] = v;
    return json_reply(out);
  });
  const std::pair<const char*, unsigned> cases[] = {
      {"/api/v1/search?q=a&q=b", 400},
      {"/api/v1/search?plugin_type=a&q=x&plugin_type=b", 400},
      {"/api/v1/search?q=a&other=1&other=2", 200},
      {"/api/v1/search?qq=1&qq=2&q=a", 200},
      {"/api/v1/search?q=a+b&plugin_type=", 200},
  };
  for (const auto& [target, status] : cases) EXPECT_EQ(router.handle(request("GET", target)).status, status) << target;
  EXPECT_EQ(body_of(router.handle(request("GET", "/api/v1/search?q=a+b&other=1&other=2"))),
            (sdk::Json{{"q", "a b"}, {"other", "2"}}));
}

TEST_F(RouterTest, HandlerFailureIs500AndRouterGoesOn) {
  HttpResponse r = router.handle(request("GET", "/boom"));
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(body_of(r), (sdk::Json{{"error", "boom"}}));
  EXPECT_EQ(router.handle(request("GET", "/api/v1/sessions")).status, 200u);
}

// Swaps in a default logger that writes to a string, then runs a failing route whose path holds a
// long key-like id. It restores the previous logger so later tests log as before. The log must
// name the pattern with {id} and must not contain the id's characters.
TEST_F(RouterTest, AFailureIsLoggedWithTheRoutePatternNotThePath) {
  router.add("DELETE", "/api/v1/admin/keys/{id}", {.path_text = true},
             [](RouteCall&) -> HttpResponse { throw std::runtime_error("out of memory"); });
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  HttpResponse r = router.handle(request("DELETE", "/api/v1/admin/keys/zk_0123456789abcdef0123456789abcdef"));
  spdlog::set_default_logger(previous);
  EXPECT_EQ(r.status, 500u);
  EXPECT_NE(captured.str().find("/api/v1/admin/keys/{id}"), std::string::npos) << captured.str();
  EXPECT_EQ(captured.str().find("0123456789abcdef"), std::string::npos) << captured.str();
}

// The handshake needs all four headers. Connection may list Upgrade among other tokens, and
// upgrade matches in any letter case, as "WebSocket" here and "websocket" in CreateAppTest show.
// The version must be 13, and a request whose version field is 10 is refused.
TEST_F(RouterTest, WebSocketHandshakeIsChecked) {
  const std::vector<std::pair<std::string, std::string>> good = {{"connection", "keep-alive, Upgrade"},
                                                                 {"upgrade", "WebSocket"},
                                                                 {"sec-websocket-version", "13"},
                                                                 {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(router.handle(request("GET", "/ws", good)).status, 200u);
  EXPECT_EQ(calls, std::vector<std::string>{"ws"});
  // Drops each header in turn; each missing one alone gives 400. The final size check of 1
  // confirms that no refused handshake ran the handler.
  for (std::size_t drop = 0; drop < good.size(); ++drop) {
    auto h = good;
    h.erase(h.begin() + static_cast<long>(drop));
    EXPECT_EQ(router.handle(request("GET", "/ws", h)).status, 400u) << drop;
  }
  auto old = good;
  old[2].second = "8";
  EXPECT_EQ(router.handle(request("GET", "/ws", old)).status, 400u);
  HttpRequest v10 = request("GET", "/ws", good);
  v10.version = 10;
  EXPECT_EQ(router.handle(v10).status, 400u);
  EXPECT_EQ(calls.size(), 1u);
}

// Pins the table at 88 rows over 74 distinct paths, so adding or removing a route means updating
// these counts. Each method and path pair appears once, and a row takes path text exactly when its
// path holds a {parameter}.
TEST(RouteTableTest, DeclaresEveryRouteOnce) {
  const auto& table = route_table();
  ASSERT_EQ(table.size(), 88u);
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  std::set<std::string_view> paths;
  for (const auto& e : table) {
    EXPECT_TRUE(pairs.emplace(e.method, e.path).second) << e.method << " " << e.path;
    paths.insert(e.path);
    const bool has_param = e.path.find('{') != std::string_view::npos;
    EXPECT_EQ(e.takes.path_text, has_param) << e.path;
  }
  EXPECT_EQ(paths.size(), 74u);
  EXPECT_EQ(table.front().path, "/api/v1/health");
  EXPECT_EQ(table.back().path, "/");
}

// Each group route must have a handler and be served once. It must also match a table row on
// method, path and the same handler pointer, so no group serves a path with a handler the table
// does not hold.
TEST(RouteTableTest, EveryGroupHandlerServesOneRowOfTheTable) {
  const auto& table = route_table();
  std::set<std::pair<std::string_view, std::string_view>> served;
  for (const GroupRoute& g : all_group_routes()) {
    EXPECT_TRUE(served.emplace(g.method, g.path).second) << "served twice: " << g.method << " " << g.path;
    EXPECT_NE(g.handler, nullptr) << g.method << " " << g.path;
    bool found = false;
    // found is or-ed in, so it stays true once any row matches while the loop runs on.
    for (const auto& e : table) found = found || (e.method == g.method && e.path == g.path && e.handler == g.handler);
    EXPECT_TRUE(found) << "no row for " << g.method << " " << g.path;
  }
}

TEST(RouteTableTest, EveryRouteHasItsMethodPatternAndInputsInOrder) {
  // What each handler extracts: p path text, q query, b JSON body, w upgrade.
  struct Row {
    std::string_view method, path, takes;
  };
  // Compared index by index, so these rows must stay in the table's own order, not just contain
  // the same routes.
  const Row expected[] = {
      {"GET", "/api/v1/health", ""},
      {"GET", "/api/v1/status", ""},
      {"GET", "/api/v1/health/readiness", ""},
      {"GET", "/api/v1/sessions", ""},
      {"POST", "/api/v1/sessions", ""},
      {"GET", "/api/v1/sessions/{id}", "p"},
      {"DELETE", "/api/v1/sessions/{id}", "p"},
      {"GET", "/api/v1/sessions/{id}/stream", "p"},
      {"GET", "/api/v1/sessions/{id}/analysis", "p"},
      {"GET", "/api/v1/sessions/{id}/checkpoints", "p"},
      {"POST", "/api/v1/sessions/{id}/pause", "p"},
      {"POST", "/api/v1/sessions/{id}/resume", "p"},
      {"GET", "/api/v1/sessions/{id}/audit", "pq"},
      {"GET", "/api/v1/sessions/{id}/audit/report", "p"},
      {"GET", "/api/v1/sessions/{id}/audit/export", "pq"},
      {"GET", "/api/v1/sessions/{id}/audit/replay", "p"},
      {"GET", "/api/v1/harness", ""},
      {"PUT", "/api/v1/harness", "b"},
      {"GET", "/api/v1/harness/versions", ""},
      {"GET", "/api/v1/harness/detectors/efficacy", ""},
      {"GET", "/api/v1/harness/strategies/efficacy", ""},
      {"GET", "/api/v1/compliance/frameworks", ""},
      {"GET", "/api/v1/compliance/report", "q"},
      {"POST", "/api/v1/compliance/report", "q"},
      {"GET", "/api/v1/compliance/checklist", "q"},
      {"GET", "/api/v1/skills", ""},
      {"GET", "/api/v1/skills/{name}", "p"},
      {"POST", "/api/v1/skills/compose", "b"},
      {"POST", "/api/v1/skills/validate", "b"},
      {"POST", "/api/v1/skills/scaffold", "b"},
      {"GET", "/api/v1/mcp/servers", ""},
      {"POST", "/api/v1/mcp/servers", "b"},
      {"DELETE", "/api/v1/mcp/servers/{name}", "p"},
      {"GET", "/api/v1/mcp/discover", ""},
      {"GET", "/api/v1/mcp/gateway", ""},
      {"POST", "/api/v1/mcp/gateway", "b"},
      {"GET", "/api/v1/mcp/server", ""},
      {"POST", "/api/v1/mcp/server", "b"},
      {"GET", "/api/v1/mcp/server/tools", ""},
      {"GET", "/api/v1/mcp/server/resources", ""},
      {"GET", "/api/v1/auth/config", ""},
      {"PUT", "/api/v1/auth/config", "b"},
      {"GET", "/api/v1/auth/status", ""},
      {"GET", "/api/v1/auth/users", ""},
      {"POST", "/api/v1/auth/users", "b"},
      {"DELETE", "/api/v1/auth/users/{email}", "p"},
      {"POST", "/api/v1/auth/test", ""},
      {"GET", "/api/v1/export/configs", ""},
      {"PUT", "/api/v1/export/configs", "b"},
      {"POST", "/api/v1/export/test/{target}", "p"},
      {"POST", "/api/v1/export/trigger", "b"},
      {"GET", "/api/v1/export/alerting", ""},
      {"PUT", "/api/v1/export/alerting", "b"},
      {"GET", "/api/v1/marketplace/search", "q"},
      {"GET", "/api/v1/marketplace/plugins/{name}", "p"},
      {"DELETE", "/api/v1/marketplace/plugins/{name}", "p"},
      {"GET", "/api/v1/marketplace/installed", ""},
      {"POST", "/api/v1/marketplace/install", "b"},
      {"POST", "/api/v1/marketplace/publish", "b"},
      {"GET", "/api/v1/cloud/providers", ""},
      {"POST", "/api/v1/cloud/providers/{provider}/configure", "pb"},
      {"GET", "/api/v1/cloud/providers/{provider}/status", "p"},
      {"POST", "/api/v1/cloud/deploy", "b"},
      {"GET", "/api/v1/analytics/overview", ""},
      {"GET", "/api/v1/analytics/tokens", ""},
      {"GET", "/api/v1/analytics/costs", ""},
      {"GET", "/api/v1/analytics/interventions", ""},
      {"GET", "/api/v1/analytics/health", ""},
      {"POST", "/api/v1/meta/improve", "b"},
      {"GET", "/api/v1/meta/weaknesses", ""},
      {"GET", "/api/v1/meta/edits", ""},
      {"POST", "/api/v1/meta/edits/{id}/accept", "p"},
      {"POST", "/api/v1/meta/edits/{id}/reject", "p"},
      {"GET", "/api/v1/meta/ab-tests", ""},
      {"GET", "/api/v1/admin/keys", ""},
      {"POST", "/api/v1/admin/keys", "b"},
      {"DELETE", "/api/v1/admin/keys/{id}", "p"},
      {"GET", "/api/v1/admin/quotas", ""},
      {"PUT", "/api/v1/admin/quotas", "b"},
      {"POST", "/api/v1/ingest/event", "b"},
      {"POST", "/api/v1/ingest/transcript", "b"},
      {"GET", "/api/v1/agents/status", ""},
      {"POST", "/api/v1/ingest/batch", "b"},
      {"GET", "/api/v1/ingest/status", ""},
      {"GET", "/ws", "w"},
      {"GET", "/style.css", ""},
      {"GET", "/app.js", ""},
      {"GET", "/", ""},
  };
  const auto& table = route_table();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const RouteEntry& e = table[i];
    std::string takes;
    // Letters are appended in the fixed order p, q, b, w, so every expected string must use that
    // order, as "pq" and "pb" do.
    if (e.takes.path_text) takes += 'p';
    if (e.takes.query) takes += 'q';
    if (e.takes.json_body) takes += 'b';
    if (e.takes.websocket) takes += 'w';
    // Row numbers in messages count from one.
    EXPECT_EQ(e.method, expected[i].method) << "row " << i + 1;
    EXPECT_EQ(e.path, expected[i].path) << "row " << i + 1;
    EXPECT_EQ(takes, expected[i].takes) << "row " << i + 1 << " " << e.path;
  }
}

// Runs twice, registering the parameter routes before and then after the literal ones, to show
// that matching does not depend on registration order. A literal segment beats a parameter at the
// same position. A literal path hit with the wrong method gets 405 with its own Allow instead of
// falling through to the parameter route.
TEST(RouterPrecedenceTest, LiteralSegmentBeatsParameterWhateverTheOrder) {
  for (bool param_first : {true, false}) {
    Router router;
    std::vector<std::string> calls;
    auto record = [&calls](std::string tag) {
      return [&calls, tag](RouteCall& c) {
        calls.push_back(tag + ":" + c.path_text);
        return json_reply({});
      };
    };
    auto add_param = [&] {
      router.add("GET", "/api/v1/skills/{name}", {.path_text = true}, record("get"));
      router.add("GET", "/x/{a}/tail", {.path_text = true}, record("a-tail"));
    };
    if (param_first) add_param();
    router.add("POST", "/api/v1/skills/compose", {}, record("compose"));
    router.add("POST", "/api/v1/skills/validate", {}, record("validate"));
    router.add("GET", "/x/lit/{b}", {.path_text = true}, record("lit-b"));
    if (!param_first) add_param();

    EXPECT_EQ(router.handle(request("POST", "/api/v1/skills/compose")).status, 200u);
    EXPECT_EQ(router.handle(request("POST", "/api/v1/skills/validate")).status, 200u);
    HttpResponse wrong = router.handle(request("GET", "/api/v1/skills/compose"));
    EXPECT_EQ(wrong.status, 405u);
    EXPECT_EQ(header_or(wrong, "allow"), "POST");
    // compose and validate register only POST, so no HEAD is added to their allowed list.
    EXPECT_EQ(router.allowed_methods("/api/v1/skills/validate"), "POST");
    EXPECT_EQ(router.handle(request("GET", "/api/v1/skills/my-skill")).status, 200u);
    EXPECT_EQ(router.handle(request("POST", "/api/v1/skills/my-skill")).status, 405u);
    // The earliest literal decides between patterns that cross.
    router.handle(request("GET", "/x/lit/tail"));
    router.handle(request("GET", "/x/other/tail"));
    // compose and validate record an empty path_text because their routes do not take it.
    // /x/lit/tail fits both crossing patterns; /x/lit/{b} has its literal at segment two, before
    // tail at segment three, so lit-b wins. /x/other/tail fits only a-tail.
    EXPECT_EQ(calls, (std::vector<std::string>{"compose:", "validate:", "get:my-skill", "lit-b:tail", "a-tail:other"}))
        << "param routes first: " << param_first;
  }
}

/// Pattern segments, "{}" standing for any parameter.
std::vector<std::string> shape_of(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  // Starts at index 1 to skip the leading slash, so "/a/{x}" gives ["a", "{}"] and a trailing
  // slash yields a final empty segment. For "/" start equals the size, so the loop runs once and
  // gives one empty segment.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only a segment at least two characters long, wrapped in braces, counts as a parameter.
    // Anything else is kept as literal text.
    out.emplace_back(seg.size() >= 2 && seg.front() == '{' && seg.back() == '}' ? "{}" : std::string(seg));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

TEST(RouteTableTest, NoTwoPathsOverlapAmbiguously) {
  // Two patterns that can match one path must be ordered: one has a literal
  // wherever the two differ in kind. Same shapes, or literals crossing
  // parameters both ways, would leave the choice to the table's order.
  std::vector<std::string_view> paths;
  // Rows that share a path under different methods are counted once.
  for (const auto& e : route_table())
    if (std::find(paths.begin(), paths.end(), e.path) == paths.end()) paths.push_back(e.path);
  int overlaps = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      auto a = shape_of(paths[i]), b = shape_of(paths[j]);
      if (a.size() != b.size()) continue;
      bool overlap = true, a_literal = false, b_literal = false;
      // Walks both shapes in step: a parameter facing a literal marks the literal's side, two
      // different literals rule out any overlap, and equal segments change nothing.
      for (std::size_t k = 0; k < a.size() && overlap; ++k) {
        if (a[k] == "{}" && b[k] != "{}") b_literal = true;
        else if (b[k] == "{}" && a[k] != "{}") a_literal = true;
        else if (a[k] != b[k]) overlap = false;
      }
      if (!overlap) continue;
      ++overlaps;
      // An overlap is accepted only when exactly one side holds the literals. Both false means
      // identical shapes, and both true means the patterns cross.
      EXPECT_NE(a_literal, b_literal) << paths[i] << " and " << paths[j] << " overlap with no order between them";
    }
  }
  EXPECT_EQ(overlaps, 3);  // /api/v1/skills/{name} against compose, validate, scaffold

  // Wired, every row answers its own requests, and a parameter never takes
  // a literal sibling's path.
  Router router;
  std::string last;
  for (const RouteEntry& e : route_table()) {
    std::string tag = std::string(e.method) + " " + std::string(e.path);
    router.add(std::string(e.method), std::string(e.path), {}, [&last, tag](RouteCall&) {
      last = tag;
      return json_reply({});
    });
  }
  for (const RouteEntry& e : route_table()) {
    std::string target(e.path);
    for (auto open = target.find('{'); open != std::string::npos; open = target.find('{'))
      target.replace(open, target.find('}', open) - open + 1, "value-1");
    last.clear();
    HttpResponse r = router.handle(request(std::string(e.method), target));
    EXPECT_EQ(r.status, 200u) << e.method << " " << target;
    EXPECT_EQ(last, std::string(e.method) + " " + std::string(e.path));
  }
  last.clear();
  // GET on compose hits the POST-only literal route and gets 405, instead of reaching GET
  // /api/v1/skills/{name}.
  EXPECT_EQ(router.handle(request("GET", "/api/v1/skills/compose")).status, 405u);
  EXPECT_TRUE(last.empty()) << last;
}

TEST(CreateAppTest, ServesTheFeedsAndThePage) {
  // Builds the full app over a fresh store and a default HostPolicy. The requests below carry no
  // host or origin header and are answered normally.
  App app = create_app(new_store(), HostPolicy{});
  HttpResponse page = app.router->handle(request("GET", "/"));
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // "/" is a GET-only table row, so POST gets 405 instead of the page.
  EXPECT_EQ(app.router->handle(request("POST", "/")).status, 405u);

  HttpResponse stream = app.router->handle(request("GET", "/api/v1/sessions/none/stream"));
  EXPECT_EQ(stream.status, 200u);
  EXPECT_EQ(header_or(stream, "content-type"), "text/event-stream");
  EXPECT_EQ(header_or(stream, "cache-control"), "no-cache");
  ASSERT_TRUE(stream.event_stream);
  // For a session id the store does not hold, the feed is still a 200 event stream whose first
  // item is End.
  EXPECT_EQ(stream.event_stream->next().kind, EventStream::Item::Kind::End);

  HttpResponse ws = app.router->handle(request("GET", "/ws", {{"connection", "upgrade"},
                                                               {"upgrade", "websocket"},
                                                               {"sec-websocket-version", "13"},
                                                               {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}}));
  EXPECT_TRUE(ws.websocket);
  // Without the handshake headers the table's /ws route refuses with 400.
  EXPECT_EQ(app.router->handle(request("GET", "/ws")).status, 400u);
}

}  // namespace
}  // namespace zevra::server
