/*
 * Drives the MCP routes through a Router and checks each reply's status and exact body text, so
 * key order, number formatting and error wording are all pinned. The server list behind these
 * routes is shared by the whole process, so each test first empties it through clear_server_list.
 * The table test runs the same rows against an empty app and a seeded app. rows() is a sequence
 * whose list checks depend on the adds and deletes before them. The other tests cover the tool
 * catalogue, the 1000-entry cap and concurrent adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "management_routes_support.hpp"

namespace zevra::server {
namespace {

using namespace testing;
using sdk::Json;

/// The server list is process-wide: empty it through the routes.
void clear_server_list(const Router& router) {
  // The current list is read through the route itself, so the helper works on whatever earlier
  // tests or apps left behind.
  const Json listed = reply_json(router.handle(make_request("GET", "/api/v1/mcp/servers")));
  // Names go into a set because one DELETE removes every entry with that name, so each distinct
  // name needs only one call.
  std::set<std::string> names;
  for (const Json& s : listed.at("servers")) names.insert(s.at("name").get<std::string>());
  for (const std::string& n : names) {
    std::string escaped;
    // Every byte is percent-escaped, not just unsafe ones, so names holding '/', '%' or non-ASCII
    // bytes reach the route intact; "fs" is sent as "%66%73".
    for (unsigned char c : n) escaped += fmt::format("%{:02X}", c);
    router.handle(make_request("DELETE", "/api/v1/mcp/servers/" + escaped));
  }
  // A fatal assertion in a void helper only returns from the helper, so the calling test goes on
  // even when the list did not empty.
  ASSERT_EQ(reply_json(router.handle(make_request("GET", "/api/v1/mcp/servers"))).at("count"), 0);
}

// One request and the exact reply it must get; body is a std::string so rows can build long or
// concatenated bodies.
struct Row {
  const char* method;
  const char* target;
  std::string body;
  unsigned status;
  std::string expected;
  // Only the 415 row overrides this default, sending text/plain to get the content-type refusal.
  const char* content_type = "application/json";
};

// Rows run in order: the list routes see what the rows before them added.
std::vector<Row> rows() {
  // The gateway rows show that only a plain non-negative JSON integer is taken as the port: a
  // string, -1, 8080.5, 8080.0 and 1e3 all answer 9100. Larger integers come back reduced modulo
  // 65536: 70000 − 65536 = 4464, 65536 gives 0, and 2^64 − 1 gives 65535.
  auto gateway = [](const char* body, const char* port) {
    return Row{"POST", "/api/v1/mcp/gateway", body, 200,
               std::string(R"({"gateway":"started","port":)") + port + "}"};
  };
  // The gateway and server GET routes give these fixed bodies even right after a POST reports
  // started.
  const std::string not_started = R"({"gateway":"not_started","port":0,"upstream_count":0})";
  const std::string server_not_started = R"({"mcp_server":"not_started","port":0})";
  // A second "fs" is appended rather than replacing the first. A non-object body, a non-string
  // transport or a null endpoint falls back to "unnamed", "stdio" and an empty endpoint.
  // "un%6Eamed" is decoded to "unnamed" before matching, and a lone "%C3" byte is refused as
  // invalid UTF-8. A name over 4096 bytes is refused with status 200 and an error object.
  return {
      {"GET", "/api/v1/mcp/servers", "", 200, R"({"count":0,"servers":[]})"},
      {"POST", "/api/v1/mcp/servers", "{}", 200, R"({"added":"unnamed","count":1})"},
      {"GET", "/api/v1/mcp/servers", "", 200,
       R"({"count":1,"servers":[{"endpoint":"","name":"unnamed","transport":"stdio"}]})"},
      {"POST", "/api/v1/mcp/servers", R"({"name":"fs","transport":7,"endpoint":null})", 200,
       R"({"added":"fs","count":2})"},
      {"POST", "/api/v1/mcp/servers", R"({"name":"fs","transport":"sse","endpoint":"http://127.0.0.1:1"})", 200,
       R"({"added":"fs","count":3})"},
      {"POST", "/api/v1/mcp/servers", R"(["name","x"])", 200, R"({"added":"unnamed","count":4})"},
      {"GET", "/api/v1/mcp/servers", "", 200,
       R"({"count":4,"servers":[{"endpoint":"","name":"unnamed","transport":"stdio"},)"
       R"({"endpoint":"","name":"fs","transport":"stdio"},)"
       R"({"endpoint":"http://127.0.0.1:1","name":"fs","transport":"sse"},)"
       R"({"endpoint":"","name":"unnamed","transport":"stdio"}]})"},
      // DELETE takes every entry of that name out, and answers alike for unknown names.
      {"DELETE", "/api/v1/mcp/servers/fs", "", 200, R"({"removed":"fs"})"},
      {"DELETE", "/api/v1/mcp/servers/absent", "", 200, R"({"removed":"absent"})"},
      {"GET", "/api/v1/mcp/servers", "", 200,
       R"({"count":2,"servers":[{"endpoint":"","name":"unnamed","transport":"stdio"},)"
       R"({"endpoint":"","name":"unnamed","transport":"stdio"}]})"},
      {"DELETE", "/api/v1/mcp/servers/un%6Eamed", "", 200, R"({"removed":"unnamed"})"},
      {"GET", "/api/v1/mcp/servers", "", 200, R"({"count":0,"servers":[]})"},
      {"DELETE", "/api/v1/mcp/servers/%C3", "", 400, "Invalid URL: path parameter is not valid UTF-8"},
      // Refused bodies add nothing.
      {"POST", "/api/v1/mcp/servers", R"({"name":")" + std::string(4097, 'n') + R"("})", 200,
       R"({"error":"\"name\" is longer than 4096 bytes"})"},
      {"POST", "/api/v1/mcp/servers", "{}", 415, "Expected request with `Content-Type: application/json`",
       "text/plain"},
      {"POST", "/api/v1/mcp/servers", "{\"name\":", 400, "Failed to parse the request body as JSON"},
      {"GET", "/api/v1/mcp/servers", "", 200, R"({"count":0,"servers":[]})"},
      // Fixed answers: nothing is discovered or started.
      {"GET", "/api/v1/mcp/discover", "", 200, R"({"count":0,"discovered":[]})"},
      {"GET", "/api/v1/mcp/gateway", "", 200, not_started},
      gateway("{}", "9100"),
      gateway("null", "9100"),
      gateway(R"({"port":8080})", "8080"),
      gateway(R"({"port":"8080"})", "9100"),
      gateway(R"({"port":-1})", "9100"),
      gateway(R"({"port":8080.5})", "9100"),
      gateway(R"({"port":8080.0})", "9100"),
      gateway(R"({"port":1e3})", "9100"),
      gateway(R"({"port":70000})", "4464"),
      gateway(R"({"port":65536})", "0"),
      gateway(R"({"port":18446744073709551615})", "65535"),
      {"GET", "/api/v1/mcp/gateway", "", 200, not_started},
      {"GET", "/api/v1/mcp/server", "", 200, server_not_started},
      {"POST", "/api/v1/mcp/server", R"({"port":3001})", 200, R"({"mcp_server":"started","port":3001})"},
      {"POST", "/api/v1/mcp/server", R"({"port":true})", 200, R"({"mcp_server":"started","port":9100})"},
      {"GET", "/api/v1/mcp/server", "", 200, server_not_started},
      {"GET", "/api/v1/mcp/server/tools", "", 200,
       R"({"tools":[{"description":"Start agent with Zevra harness","name":"zevra.run_agent"},)"
       R"({"description":"Pause a running session","name":"zevra.pause_session"},)"
       R"({"description":"Resume a paused session","name":"zevra.resume_session"},)"
       R"({"description":"Get audit report","name":"zevra.explain_session"}]})"},
      {"GET", "/api/v1/mcp/server/resources", "", 200,
       R"({"resources":[{"description":"List active sessions","uri":"zevra://sessions"},)"
       R"({"description":"Health score","uri":"zevra://sessions/{id}/health"},)"
       R"({"description":"Audit trail","uri":"zevra://sessions/{id}/audit"},)"
       R"({"description":"Intervention history","uri":"zevra://sessions/{id}/interventions"},)"
       R"({"description":"Available detectors","uri":"zevra://detectors"},)"
       R"({"description":"Available strategies","uri":"zevra://strategies"}]})"},
  };
}

// Each app gets its own pass over rows(); clearing first matters because the first row expects an
// empty list and the list outlives the app that filled it.
TEST(McpRoutesTest, EveryRouteOnEmptyAndSeededStores) {
  for (App app : {empty_app(), seeded_app()}) {
    clear_server_list(*app.router);
    for (const Row& row : rows()) {
      // The body is cut to 80 characters in the trace because one row sends a 4097-character name.
      SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body.substr(0, 80));
      HttpResponse r = app.router->handle(make_request(row.method, row.target, row.body, row.content_type));
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.body, row.expected);
    }
  }
}

// Adding an entry named like a catalogue tool leaves the tools reply unchanged, byte for byte.
TEST(McpRoutesTest, CatalogueDoesNotDependOnTheList) {
  App app = empty_app();
  clear_server_list(*app.router);
  const std::string tools = app.router->handle(make_request("GET", "/api/v1/mcp/server/tools")).body;
  app.router->handle(make_request("POST", "/api/v1/mcp/servers", R"({"name":"zevra.run_agent"})"));
  EXPECT_EQ(app.router->handle(make_request("GET", "/api/v1/mcp/server/tools")).body, tools);
  clear_server_list(*app.router);
}

TEST(McpRoutesTest, AFullListRefusesFurtherEntries) {
  App app = empty_app();
  clear_server_list(*app.router);
  // The list is filled to its 1000-entry cap. A refused add still answers 200, with an error
  // object in the body, and leaves the count at 1000; after clearing, the same add succeeds with
  // count 1.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(app.router->handle(make_request("POST", "/api/v1/mcp/servers", R"({"name":"bulk"})")).status, 200u);
  HttpResponse r = app.router->handle(make_request("POST", "/api/v1/mcp/servers", R"({"name":"one-more"})"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"x({"error":"the MCP server list is full (1000 entries)"})x");
  EXPECT_EQ(reply_json(app.router->handle(make_request("GET", "/api/v1/mcp/servers"))).at("count"), 1000);
  clear_server_list(*app.router);
  EXPECT_EQ(app.router->handle(make_request("POST", "/api/v1/mcp/servers", R"({"name":"one-more"})")).body,
            R"({"added":"one-more","count":1})");
  clear_server_list(*app.router);
}

// Each of 8 threads adds 50 entries and records the count each reply reports. Counts rising within
// each thread, together with the 400 counts being exactly 1 through 400, show that no two adds saw
// the same count, whatever the interleaving.
TEST(McpRoutesTest, ConcurrentAddsEachCountTheirOwnEntry) {
  App app = empty_app();
  clear_server_list(*app.router);
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::vector<std::uint64_t>> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Doubled braces are literal braces in fmt; thread 2's fourth add sends
        // {"name":"t2","endpoint":"3"}.
        const std::string body = fmt::format(R"({{"name":"t{}","endpoint":"{}"}})", t, i);
        Json reply = reply_json(app.router->handle(make_request("POST", "/api/v1/mcp/servers", body)));
        // A reply without a count, such as the full-list error, records 0, which would break the
        // check that the counts run from 1 to 400.
        counts[t].push_back(reply.value("count", std::uint64_t{0}));
      }
    });
  for (auto& th : threads) th.join();

  std::set<std::uint64_t> all;
  for (const auto& c : counts) {
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
    all.insert(c.begin(), c.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), std::uint64_t{kThreads * kEach});

  // Each thread's entries are listed in the order it added them.
  const Json listed = reply_json(app.router->handle(make_request("GET", "/api/v1/mcp/servers")));
  ASSERT_EQ(listed.at("count"), kThreads * kEach);
  // next[t] is the endpoint expected on thread t's next listed entry; substr(1) drops the leading
  // 't' of names like "t5".
  std::vector<int> next(kThreads, 0);
  for (const Json& s : listed.at("servers")) {
    const int t = std::stoi(s.at("name").get<std::string>().substr(1));
    EXPECT_EQ(s.at("endpoint"), std::to_string(next[t]++));
  }
  clear_server_list(*app.router);
}

}  // namespace
}  // namespace zevra::server
