// Harness configuration, audit, analytics and health routes over the router,
// on an empty store and on seeded sessions.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "app.hpp"
#include "session/session_writer.hpp"
#include "session/store.hpp"

namespace zevra::server {
namespace {

// Each test gets a new app over an empty store from the member initialiser. Requests go straight
// to the router, with no socket, so the tests run in-process.
class ManagementRoutesTest : public ::testing::Test {
 protected:
  // The content-type header is set only when there is a body, so a bodiless PUT reaches the route
  // without one.
  HttpResponse send(std::string method, std::string target, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    if (!body.empty()) {
      r.headers.emplace_back("content-type", "application/json");
      r.body = std::move(body);
    }
    return app.router->handle(r);
  }
  // A reply that is not JSON becomes a null value, so the checks that follow fail instead of
  // throwing.
  sdk::Json json(std::string method, std::string target, std::string body = {}) {
    HttpResponse r = send(method, target, body);
    EXPECT_EQ(r.status, 200u) << method << " " << target << ": " << r.body;
    return sdk::parse_json(r.body).value_or(sdk::Json());
  }
  // insert_or_assign replaces any session with the same id. fill runs inside the store's write
  // lock, before the session is inserted.
  void seed(std::string id, SessionStatus status, std::function<void(SessionState&)> fill = {}) {
    app.state.session_store.with_write([&](SessionMap& m) {
      SessionState s(id, "task " + id, "claude_code", "claude-code");
      s.status = status;
      if (fill) fill(s);
      m.insert_or_assign(id, std::move(s));
    });
  }
  // Each i gives the text "chunk i" and a timestamp i seconds apart, so the audit trail's order
  // can be read from the text.
  static sdk::AgentEvent text_event(int i) {
    return sdk::AgentEvent(sdk::AgentEvent::OutputDelta{"a1", "chunk " + std::to_string(i), sdk::Timestamp{1700000000 + i, 0}});
  }
  App app = create_app(new_store(), HostPolicy{});
};

// ------------------------------------------------------------------ harness

TEST_F(ManagementRoutesTest, HarnessStartsFromTheDefaults) {
  // The three enabled lists equal their full lists, so every built-in plugin starts enabled.
  sdk::Json g = json("GET", "/api/v1/harness");
  EXPECT_EQ(g["preset"], "claude-code");
  EXPECT_EQ(g["dry_run"], false);
  EXPECT_EQ(g["version"], "0.3.0");
  EXPECT_EQ(g["observer_count"], 12);
  EXPECT_EQ(g["detector_count"], 16);
  EXPECT_EQ(g["strategy_count"], 14);
  EXPECT_EQ(g["observers"], g["all_observers"]);
  EXPECT_EQ(g["detectors"], g["all_detectors"]);
  EXPECT_EQ(g["strategies"], g["all_strategies"]);
  // The indexes pin the order of the built-in lists, not only their sizes.
  EXPECT_EQ(g["all_detectors"][0], "loop");
  EXPECT_EQ(g["all_detectors"][15], "compliance_gap");
  EXPECT_EQ(g["all_observers"][7], "orch");
  EXPECT_EQ(g["all_strategies"][13], "quarantine");
  EXPECT_EQ(send("GET", "/api/v1/harness/versions").body, R"({"current":"0.3.0","versions":["0.3.0"]})");
  EXPECT_EQ(send("GET", "/api/v1/harness/detectors/efficacy").body,
            R"({"detectors":[],"message":"Efficacy data requires completed sessions"})");
  EXPECT_EQ(send("GET", "/api/v1/harness/strategies/efficacy").body,
            R"({"message":"Efficacy data requires completed sessions","strategies":[]})");
}

TEST_F(ManagementRoutesTest, HarnessUpdatesSwitchOnePluginOrTheDryRun) {
  // Disabling removes the id from the enabled list: 16 detectors become 15.
  sdk::Json off = json("PUT", "/api/v1/harness", R"({"type":"detector","id":"loop","enabled":false})");
  EXPECT_EQ(off["detectors"].size(), 15u);
  EXPECT_EQ(off["updated"], true);
  EXPECT_EQ(off["enabled"], false);
  sdk::Json on = json("PUT", "/api/v1/harness", R"({"type":"detector","id":"loop","enabled":true})");
  EXPECT_EQ(on["detectors"].size(), 16u);
  EXPECT_EQ(on["detectors"].back(), "loop");  // appended, not put back in its old place

  // A PUT without "enabled" counts as enabling. Enabling an id that is already on the list adds no
  // duplicate.
  sdk::Json again = json("PUT", "/api/v1/harness", R"({"type":"observer","id":"token"})");
  EXPECT_EQ(again["observers"], json("GET", "/api/v1/harness")["all_observers"]);
  EXPECT_EQ(again["updated"], true);
  // Unknown ids are accepted. strategy_count counts the enabled list (15), while all_strategies
  // keeps the 14 built-ins.
  sdk::Json custom = json("PUT", "/api/v1/harness", R"({"type":"strategy","id":"my_own"})");
  EXPECT_EQ(custom["strategies"].back(), "my_own");
  sdk::Json g = json("GET", "/api/v1/harness");
  EXPECT_EQ(g["strategy_count"], 15);
  EXPECT_EQ(g["all_strategies"].size(), 14u);

  // "enabled" counts only as a boolean.
  for (const char* e : {R"("false")", "0", "null"})
    EXPECT_EQ(json("PUT", "/api/v1/harness", std::string(R"({"type":"intervention","id":"enabled","enabled":)") + e + "}")["dry_run"],
              false)
        << e;
  // The intervention type switches the dry run, whatever the id or its absence: enabled false sets
  // dry_run true and enabled true clears it. A non-boolean "enabled" is treated as absent, so it
  // means true.
  EXPECT_EQ(json("PUT", "/api/v1/harness", R"({"type":"intervention","id":"x","enabled":false})")["dry_run"], true);
  EXPECT_EQ(json("GET", "/api/v1/harness")["dry_run"], true);
  EXPECT_EQ(json("PUT", "/api/v1/harness", R"({"type":"intervention","enabled":true})")["dry_run"], false);

  // Types that match nothing change nothing.
  const sdk::Json before = json("GET", "/api/v1/harness");
  // Type matching is exact and case-sensitive. A body that is not an object is still answered 200
  // with "updated": true, yet nothing changes.
  for (const char* body : {R"({"type":"Observer","id":"token","enabled":false})",
                           R"({"type":"observers","id":"token","enabled":false})", R"(["observer"])", R"("detector")"})
    EXPECT_EQ(json("PUT", "/api/v1/harness", body)["updated"], true) << body;
  EXPECT_EQ(json("GET", "/api/v1/harness"), before);
  // An empty array falls back to the type "", the id "" and enabled true. The reply's keys come
  // out in alphabetical order.
  EXPECT_EQ(send("PUT", "/api/v1/harness", "[]").body,
            "{\"detectors\":" + sdk::to_json_text(before["detectors"]) + ",\"dry_run\":false,\"enabled\":true,\"id\":\"\","
            "\"observers\":" + sdk::to_json_text(before["observers"]) + ",\"strategies\":" +
                sdk::to_json_text(before["strategies"]) + ",\"type\":\"\",\"updated\":true}");

  // Disabling every built-in observer leaves an empty list, not the defaults.
  for (const auto& name : before["all_observers"])
    json("PUT", "/api/v1/harness", R"({"type":"observer","enabled":false,"id":)" + sdk::to_json_text(name) + "}");
  sdk::Json none = json("GET", "/api/v1/harness");
  EXPECT_EQ(none["observers"], sdk::Json::array());
  EXPECT_EQ(none["observer_count"], 0);
}

// 1100 adds stop at 1000 enabled observers: the 12 built-ins plus 988 new ones. A refused add
// still answers 200, with an "error" key, and removing one drops the count to 999.
TEST_F(ManagementRoutesTest, HarnessListsStopGrowingAtTheirCap) {
  for (int i = 0; i < 1100; ++i)
    send("PUT", "/api/v1/harness", R"({"type":"observer","id":"n)" + std::to_string(i) + R"("})");
  sdk::Json g = json("GET", "/api/v1/harness");
  EXPECT_EQ(g["observer_count"], 1000);
  sdk::Json refused = json("PUT", "/api/v1/harness", R"({"type":"observer","id":"one_more"})");
  EXPECT_TRUE(refused.contains("error"));
  // Disabling still works at the cap.
  EXPECT_EQ(json("PUT", "/api/v1/harness", R"({"type":"observer","id":"n0","enabled":false})")["observers"].size(), 999u);
}

// Each thread adds 50 distinct ids, four times each, with GETs in between. 8 × 50 = 400 new
// strategies plus the 14 built-ins makes 414, so a repeat adds nothing and no concurrent add is
// lost.
TEST_F(ManagementRoutesTest, ConcurrentHarnessUpdatesAreNeverLost) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        send("PUT", "/api/v1/harness",
             R"({"type":"strategy","id":"s)" + std::to_string(t) + "_" + std::to_string(i % 50) + R"("})");
        if (i % 10 == 0) send("GET", "/api/v1/harness");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(json("GET", "/api/v1/harness")["strategy_count"], 14 + kThreads * 50);
}

// -------------------------------------------------------------------- audit

TEST_F(ManagementRoutesTest, AuditOfUnknownAndEmptySessions) {
  // For an unknown session, audit answers with an error and an empty event list, while export
  // still reports success with 0 events.
  EXPECT_EQ(send("GET", "/api/v1/sessions/nope/audit").body, R"({"error":"session not found","events":[],"session_id":"nope"})");
  EXPECT_EQ(send("GET", "/api/v1/sessions/nope/audit/report").body, R"({"error":"session not found"})");
  EXPECT_EQ(send("GET", "/api/v1/sessions/nope/audit/replay").body, R"({"error":"session not found"})");
  EXPECT_EQ(send("GET", "/api/v1/sessions/nope/audit/export").body,
            R"({"events":0,"exported":true,"format":"json","session_id":"nope"})");

  seed("e", SessionStatus::Pending);
  // With no query string, the filters come back as an empty object.
  EXPECT_EQ(send("GET", "/api/v1/sessions/e/audit").body, R"({"count":0,"events":[],"filters":{},"session_id":"e"})");
  EXPECT_EQ(send("GET", "/api/v1/sessions/e/audit/replay").body, R"({"bookmarks":[],"session_id":"e","timeline":[]})");
  EXPECT_EQ(send("GET", "/api/v1/sessions/e/audit/report").body,
            R"({"agent_type":"claude_code","events_count":0,"harness_effectiveness":"passive","result":null,)"
            R"("session_id":"e","status":"pending","task":"task e"})");
}

TEST_F(ManagementRoutesTest, AuditOfASessionWithEvents) {
  // 1000 chunks plus one "hello" make 1001 pushes into a ring of 1000, so chunk 0 falls out. Index
  // k then holds chunk k + 1, index 500 holds the structured message (i = 501) and index 999 holds
  // "hello".
  seed("s", SessionStatus::Completed, [](SessionState& s) {
    // A full ring: the first event pushed out by the last.
    for (int i = 0; i < 1000; ++i) {
      // Structured content holding an array has no JSON form.
      push_event(s, i == 501 ? sdk::AgentEvent(sdk::AgentEvent::MessageSent{
                                   "user", {"a1"},
                                   sdk::MessageContent(sdk::MessageContent::Structured{sdk::Json::array({1, 2})}),
                                   sdk::Timestamp{1700000000, 0}})
                             : text_event(i));
    }
    push_event(s, sdk::AgentEvent(sdk::AgentEvent::MessageSent{
                      "user", {"a1"}, sdk::MessageContent(sdk::MessageContent::Text{"hello"}),
                      sdk::Timestamp{1700000000, 0}}));
    // The third number is the intervention count (2) that the report shows and that makes it
    // "active".
    s.result = sdk::HarnessRunResult{"a1", 4, 3, 2, true};
  });
  // The query is echoed, not applied: count stays 1000 despite type and limit. A repeated agent
  // keeps its last value ("b"), a bare flag maps to "", "+" decodes to a space and %21 to "!".
  sdk::Json trail = json("GET", "/api/v1/sessions/s/audit?type=tool_call_end&limit=5&agent=a&agent=b&flag&q=a+b%21");
  EXPECT_EQ(trail["count"], 1000);
  ASSERT_EQ(trail["events"].size(), 1000u);
  EXPECT_EQ(trail["filters"],
            (sdk::Json{{"agent", "b"}, {"flag", ""}, {"limit", "5"}, {"q", "a b!"}, {"type", "tool_call_end"}}));
  // The structured message has no JSON form, so its entry is an empty object.
  EXPECT_EQ(trail["events"][500], sdk::Json::object());
  EXPECT_EQ(trail["events"][501]["text"], "chunk 502");
  EXPECT_EQ(trail["events"][0]["type"], "output_delta");
  EXPECT_EQ(trail["events"][0]["text"], "chunk 1");
  // A text message shows its content, never {}.
  EXPECT_EQ(trail["events"][999]["content"], (sdk::Json{{"text", "hello"}, {"type", "text"}}));
  EXPECT_TRUE(json("GET", "/api/v1/sessions/s/audit/replay")["timeline"] == trail["events"]);

  sdk::Json report = json("GET", "/api/v1/sessions/s/audit/report");
  EXPECT_EQ(report["events_count"], 1000);
  EXPECT_EQ(report["harness_effectiveness"], "active");
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["result"]["intervention_count"], 2);

  // The format value is taken as given, so "?format=" yields "". The key is case-sensitive, so
  // "Format" leaves the default "json".
  const std::pair<const char*, const char*> formats[] = {
      {"", "json"}, {"?format=csv", "csv"}, {"?format=", ""}, {"?Format=csv", "json"}};
  for (const auto& [query, format] : formats) {
    sdk::Json e = json("GET", std::string("/api/v1/sessions/s/audit/export") + query);
    EXPECT_EQ(e["format"], format) << query;
    EXPECT_EQ(e["events"], 1000);
  }
}

TEST_F(ManagementRoutesTest, RunResultWithoutInterventionsIsPassive) {
  seed("p", SessionStatus::Running, [](SessionState& s) { s.result = sdk::HarnessRunResult{"a", 1, 1, 0, true}; });
  EXPECT_EQ(json("GET", "/api/v1/sessions/p/audit/report")["harness_effectiveness"], "passive");
}

// ---------------------------------------------------------------- analytics

TEST_F(ManagementRoutesTest, AnalyticsOfAnEmptyStore) {
  // With no sessions, avg_health is 1.0 and every total is 0.
  EXPECT_EQ(send("GET", "/api/v1/analytics/overview").body,
            R"({"avg_health":1.0,"completed":0,"interventions_total":0,"running":0,"total_cost":0.0,)"
            R"("total_sessions":0,"total_tokens":0})");
  EXPECT_EQ(send("GET", "/api/v1/analytics/tokens").body, R"({"tokens":[]})");
  EXPECT_EQ(send("GET", "/api/v1/analytics/costs").body, R"({"costs":[]})");
  EXPECT_EQ(send("GET", "/api/v1/analytics/health").body, R"({"health_trend":[]})");
  EXPECT_EQ(send("GET", "/api/v1/analytics/interventions").body, R"({"interventions":[],"total":0})");
}

// Each of the six statuses is seeded once. Only Running counts as running (Paused does not), and
// the stored total_input_tokens of 5000 never reaches the token figures, which stay 0.
TEST_F(ManagementRoutesTest, AnalyticsOverSeededSessions) {
  const std::pair<const char*, SessionStatus> statuses[] = {
      {"r", SessionStatus::Running},  {"p", SessionStatus::Paused}, {"c", SessionStatus::Completed},
      {"f", SessionStatus::Failed},   {"n", SessionStatus::Pending}, {"x", SessionStatus::Cancelled}};
  for (const auto& [id, st] : statuses)
    seed(id, st, [&](SessionState& s) {
      s.total_input_tokens = 5000;
      if (std::string(id) == "c") {
        s.health_score = sdk::HealthScore{"a", 0.875, {}, sdk::HealthTrend::Stable};
        s.result = sdk::HarnessRunResult{"a", 1, 1, 2, true};
      }
      if (std::string(id) == "f") s.result = sdk::HarnessRunResult{"a", 1, 1, 3, false};
    });
  sdk::Json o = json("GET", "/api/v1/analytics/overview");
  EXPECT_EQ(o["total_sessions"], 6);
  EXPECT_EQ(o["running"], 1);
  EXPECT_EQ(o["completed"], 1);
  EXPECT_EQ(o["total_tokens"], 0);

  sdk::Json tokens = json("GET", "/api/v1/analytics/tokens")["tokens"];
  ASSERT_EQ(tokens.size(), 6u);
  for (const auto& t : tokens) {
    EXPECT_EQ(t["tokens"], 0);
    if (t["session_id"] == "x") {
      EXPECT_EQ(t["status"], "cancelled");
    }
  }
  EXPECT_NE(send("GET", "/api/v1/analytics/costs").body.find(R"({"cost":0.0,"session_id":"x","status":"cancelled"})"),
            std::string::npos);
  // Only sessions holding a health score appear in the trend, so c is the only entry.
  EXPECT_EQ(send("GET", "/api/v1/analytics/health").body,
            R"({"health_trend":[{"overall":0.875,"session_id":"c","trend":"Stable"}]})");
  // 5 is the sum of the run results' intervention counts: 2 from c and 3 from f.
  EXPECT_EQ(json("GET", "/api/v1/analytics/interventions")["total"], 5);
}

TEST_F(ManagementRoutesTest, AnalyticsReadRunResultsAndHealthScoresOnly) {
  // Interventions stored by ingestion are not run results.
  seed("i", SessionStatus::Completed, [](SessionState& s) {
    s.interventions.push_back(sdk::Json{{"strategy", "nudge"}});
    s.interventions.push_back(sdk::Json{{"strategy", "pause"}});
  });
  // A NaN health score is written as null, not as a number.
  seed("nan", SessionStatus::Running, [](SessionState& s) {
    s.health_score = sdk::HealthScore{"a", std::numeric_limits<double>::quiet_NaN(), {}, sdk::HealthTrend::Degrading};
  });
  EXPECT_EQ(send("GET", "/api/v1/analytics/interventions").body, R"({"interventions":[],"total":0})");
  EXPECT_EQ(send("GET", "/api/v1/analytics/health").body,
            R"({"health_trend":[{"overall":null,"session_id":"nan","trend":"Degrading"}]})");
}

// ------------------------------------------------------------------- health

TEST_F(ManagementRoutesTest, HealthCountsItsOwnRequestsOnly) {
  // The counter is process-wide: compare against what it held before.
  const std::uint64_t base = json("GET", "/api/v1/status")["requests"].get<std::uint64_t>();
  // Only /health adds to the counter, and each call reports its own number. Status and readiness
  // read the count without raising it, so after three health calls status shows base + 3 and the
  // next health call shows base + 4.
  for (int i = 1; i <= 3; ++i) {
    sdk::Json h = json("GET", "/api/v1/health");
    EXPECT_EQ(h["requests"], base + i);
    EXPECT_EQ(h["status"], "ok");
    EXPECT_GE(h["uptime_secs"].get<std::int64_t>(), 0);
  }
  EXPECT_EQ(send("GET", "/api/v1/health/readiness").body, R"({"ready":true,"store":"in_memory","version":"0.3.0"})");
  sdk::Json st = json("GET", "/api/v1/status");
  EXPECT_EQ(st["requests"], base + 3);
  EXPECT_EQ(st["version"], "0.3.0");
  EXPECT_EQ(json("GET", "/api/v1/health")["requests"], base + 4);
}

// The health counter, the uptime origin and the key table belong to the
// process. The body runs in a child process of its own, so it sees them as a
// freshly started server does.
TEST(ProcessWideStateTest, StartsAfreshWithTheProcess) {
  // The threadsafe death-test style runs the child as a fresh run of the test binary, so it starts
  // with none of the process-wide state that earlier tests built up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports mismatches on stderr and exits 1. The empty pattern accepts any output, so
  // only the exit code decides the result.
  EXPECT_EXIT(
      {
        App app = create_app(new_store(), HostPolicy{});
        int failures = 0;
        auto get = [&](const char* target) {
          HttpRequest r;
          r.method = "GET";
          r.target = target;
          return app.router->handle(r).body;
        };
        auto expect = [&](const char* target, const std::string& want) {
          const std::string got = get(target);
          if (got != want) {
            std::fprintf(stderr, "%s answered %s, expected %s\n", target, got.c_str(), want.c_str());
            ++failures;
          }
        };
        // Uptime counts from the first health or status request, not from the
        // server's start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        expect("/api/v1/status", R"({"requests":0,"uptime_secs":0,"version":"0.3.0"})");
        expect("/api/v1/health", R"({"requests":1,"status":"ok","uptime_secs":0})");
        expect("/api/v1/admin/keys", R"({"keys":[],"total":0})");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        expect("/api/v1/health/readiness", R"({"ready":true,"store":"in_memory","version":"0.3.0"})");
        const sdk::Json st = sdk::parse_json(get("/api/v1/status")).value_or(sdk::Json());
        const std::int64_t up = st.value("uptime_secs", std::int64_t{-1});
        if (st.value("requests", std::int64_t{-1}) != 1 || up < 1 || up > 2) {
          // After the second 1.1 s pause, uptime must read 1 or 2 seconds, and the count must
          // still be 1, since only the health call counted.
          std::fprintf(stderr, "status after a second: %s\n", sdk::to_json_text(st).c_str());
          ++failures;
        }
        std::exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zevra::server
