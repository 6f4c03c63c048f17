#include <gtest/gtest.h>

#include "app.hpp"
#include "assets/embedded.hpp"
#include "session/store.hpp"

namespace zevra::server {
namespace {

HttpRequest get(std::string target) {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

// The three asset routes answer exactly the embedded bytes, with their own
// content type as the only header besides the CORS layer's.
TEST(DashboardRoutesTest, AssetsAreServedByteForByteWithTheirContentType) {
  App app = create_app(new_store(), HostPolicy{});
  const struct {
    const char* path;
    const char* asset;
    const char* type;
  } cases[] = {
      {"/", "dashboard/index.html", "text/html; charset=utf-8"},
      {"/app.js", "dashboard/app.js", "application/javascript; charset=utf-8"},
      {"/style.css", "dashboard/style.css", "text/css; charset=utf-8"},
      {"/sessions/abc", "dashboard/index.html", "text/html; charset=utf-8"},
      {"/api/v1/no-such-route", "dashboard/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto asset = embedded_asset(c.asset);
    ASSERT_TRUE(asset.has_value()) << c.asset;
    ASSERT_FALSE(asset->empty()) << c.asset;
    HttpResponse first = app.router->handle(get(c.path));
    HttpResponse again = app.router->handle(get(c.path));
    EXPECT_EQ(first.status, 200u) << c.path;
    EXPECT_EQ(first.body, *asset) << c.path;
    EXPECT_EQ(again.body, first.body) << c.path;
    ASSERT_NE(first.header("content-type"), nullptr) << c.path;
    EXPECT_EQ(*first.header("content-type"), c.type) << c.path;
    for (const auto& [name, value] : first.headers) {
      EXPECT_TRUE(name == "content-type" || name == "vary" || name.rfind("access-control-", 0) == 0)
          << c.path << ": " << name;
      EXPECT_NE(name, "cache-control") << c.path;
    }
  }
}

// A request with any method to a path without a route gets the page; an asset
// path asked for with another method keeps the router's refusal.
TEST(DashboardRoutesTest, FallbackAnswersEveryMethodButAssetsKeepTheirMethod) {
  App app = create_app(new_store(), HostPolicy{});
  auto page = embedded_asset("dashboard/index.html");
  ASSERT_TRUE(page.has_value());
  for (const char* path : {"/nowhere", "/api/v1/no-such-route"}) {
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      HttpRequest r = get(path);
      r.method = method;
      HttpResponse res = app.router->handle(r);
      EXPECT_EQ(res.status, 200u) << method << " " << path;
      EXPECT_EQ(res.body, *page) << method << " " << path;
      ASSERT_NE(res.header("content-type"), nullptr) << method << " " << path;
      EXPECT_EQ(*res.header("content-type"), "text/html; charset=utf-8") << method << " " << path;
    }
  }
  for (const char* path : {"/", "/app.js", "/style.css"}) {
    HttpRequest r = get(path);
    r.method = "POST";
    EXPECT_EQ(app.router->handle(r).status, 405u) << path;
  }
}

// The dashboard registers no service worker: a browser asking for a
// worker's script, at any path and with any method, gets the one that
// removes itself, never a page or an API answer, and never from a cache.
TEST(DashboardRoutesTest, EveryServiceWorkerScriptRequestGetsTheWorkerThatRemovesItself) {
  App app = create_app(new_store(), HostPolicy{});
  auto reset = embedded_asset("dashboard/worker_reset.js");
  ASSERT_TRUE(reset.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/sw.js"}, {"GET", "/"}, {"GET", "/app.js"}, {"GET", "/api/v1/sessions"},
      {"POST", "/api/v1/harness"}, {"GET", "/ws"}, {"HEAD", "/worker.js?v=2"},
  };
  for (const auto& [method, path] : cases) {
    for (const char* value : {"script", " Script "}) {
      HttpRequest r = get(path);
      r.method = method;
      r.headers = {{"host", "localhost:3000"}, {"service-worker", value}};
      HttpResponse res = app.router->handle(r);
      EXPECT_EQ(res.status, 200u) << method << " " << path;
      EXPECT_EQ(res.body, *reset) << method << " " << path;
      EXPECT_EQ(res.omit_body, std::string_view(method) == "HEAD") << path;
      ASSERT_NE(res.header("content-type"), nullptr) << path;
      EXPECT_EQ(*res.header("content-type"), "application/javascript; charset=utf-8") << path;
      ASSERT_NE(res.header("cache-control"), nullptr) << path;
      EXPECT_EQ(*res.header("cache-control"), "no-store") << path;
      // It replaces a worker registered for the whole address from any
      // folder.
      ASSERT_NE(res.header("service-worker-allowed"), nullptr) << path;
      EXPECT_EQ(*res.header("service-worker-allowed"), "/") << path;
    }
  }
  // A browser's update check whose target was too long to keep (a long
  // script URL) is answered all the same; any other such request gets 414.
  HttpRequest overlong = get("/");
  overlong.target_too_long = true;
  overlong.headers = {{"host", "localhost:3000"}, {"service-worker", "script"}};
  EXPECT_EQ(app.router->handle(overlong).body, *reset);
  overlong.headers = {{"host", "localhost:3000"}};
  EXPECT_EQ(app.router->handle(overlong).status, 414u);
  // Other values of the field, and another host, are answered as before.
  HttpRequest other = get("/sw.js");
  other.headers = {{"service-worker", "other"}};
  EXPECT_EQ(app.router->handle(other).body, embedded_asset("dashboard/index.html").value_or(""));
  HttpRequest foreign = get("/sw.js");
  foreign.headers = {{"host", "evil.test"}, {"service-worker", "script"}};
  EXPECT_EQ(app.router->handle(foreign).status, 403u);
}

// A browser is told to clear the address's storage (where a worker planted
// there lives) with every answer of the server's data, whatever asks for
// it; never with the page, its files or the answer to a worker's update
// check, and never for a client that is no browser.
TEST(DashboardRoutesTest, BrowsersClearTheAddressStorageWithEveryAnswerOfData) {
  App app = create_app(new_store(), HostPolicy{});
  const std::vector<std::pair<std::string, std::string>> handshake = {
      {"connection", "Upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-version", "13"},
      {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  const struct {
    const char* method;
    const char* path;
    const char* mode;  // Sec-Fetch-Mode, or null for a client that is no browser
    bool cleared;
  } cases[] = {
      {"GET", "/api/v1/sessions", "cors", true},
      {"GET", "/api/v1/sessions", "no-cors", true},
      {"GET", "/api/v1/sessions", "navigate", true},
      {"GET", "/api/v1/health", "same-origin", true},
      {"PUT", "/api/v1/harness", "cors", true},
      {"GET", "/api/v1/sessions/nope", "cors", true},  // a 404 of a data route too
      {"GET", "/ws", "websocket", true},
      {"GET", "/api/v1/sessions", nullptr, false},
      {"PUT", "/api/v1/harness", nullptr, false},
      {"GET", "/", "navigate", false},
      {"GET", "/app.js", "no-cors", false},
      {"GET", "/style.css", "no-cors", false},
      {"GET", "/favicon.ico", "no-cors", false},
      {"GET", "/sessions/abc", "navigate", false},
  };
  for (const auto& c : cases) {
    HttpRequest r = get(c.path);
    r.method = c.method;
    if (c.mode) r.headers.emplace_back("sec-fetch-mode", c.mode);
    if (std::string_view(c.path) == "/ws") r.headers.insert(r.headers.end(), handshake.begin(), handshake.end());
    if (r.method == "PUT") {
      r.headers.emplace_back("content-type", "application/json");
      r.body = R"({"type":"detector","id":"loop","enabled":true})";
    }
    HttpResponse res = app.router->handle(r);
    EXPECT_LT(res.status, 500u) << c.method << " " << c.path;
    const std::string* clear = res.header("clear-site-data");
    EXPECT_EQ(clear != nullptr, c.cleared) << c.method << " " << c.path << " " << (c.mode ? c.mode : "-");
    if (clear) {
      EXPECT_EQ(*clear, "\"storage\"") << c.path;
    }
  }
  HttpRequest check = get("/api/v1/sw.js");
  check.headers = {{"service-worker", "script"}, {"sec-fetch-mode", "same-origin"}};
  HttpResponse reset = app.router->handle(check);
  EXPECT_EQ(reset.body, embedded_asset("dashboard/worker_reset.js").value_or(""));
  EXPECT_EQ(reset.header("clear-site-data"), nullptr);
}

TEST(DashboardRoutesTest, PageNamesItsScriptAndStyleByAbsolutePath) {
  std::string_view page = embedded_asset("dashboard/index.html").value_or("");
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string_view::npos);
  EXPECT_NE(page.find("<script src=\"/app.js\"></script>\n</body>"), std::string_view::npos);
  EXPECT_NE(page.find("<main id=\"content\"></main>"), std::string_view::npos);
  // Nothing is loaded from another host.
  EXPECT_EQ(page.find("http://"), std::string_view::npos);
  EXPECT_EQ(page.find("https://"), std::string_view::npos);
}

}  // namespace
}  // namespace zevra::server
