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
