// The session routes through the router, in process, over sessions put
// straight into the store: empty, live, finished and deleted sessions.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app.hpp"
#include "temp_home.hpp"
#include "session/session_files.hpp"
#include "session/session_writer.hpp"
#include "session/store.hpp"
#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server {
namespace {

namespace fs = std::filesystem;
using sdk::AgentEvent;
using sdk::Json;

constexpr sdk::Timestamp kBase{1772356500, 0};  // 2026-03-01T09:15:00Z

// Offsets count seconds from kBase plus optional nanoseconds; at(5, 250000000) is 5.25 s after it
// and lists with a .250 fraction.
sdk::Timestamp at(std::int64_t secs, std::uint32_t nanos = 0) { return {kBase.secs + secs, nanos}; }

// Each test gets its own temporary home, an empty store and an app built over that store, so
// whatever put inserts is what the routes serve.
class SessionRoutes : public ::testing::Test {
 protected:
  HttpResponse call(std::string method, std::string target, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.headers = std::move(headers);
    // Requests go through the router in process; no socket is opened.
    return app.router->handle(r);
  }
  Json json(std::string method, std::string target) {
    HttpResponse r = call(std::move(method), std::move(target));
    EXPECT_EQ(r.status, 200u) << target;
    const std::string* type = r.header("content-type");
    EXPECT_TRUE(type && type->starts_with("application/json")) << target;
    // A body that fails to parse becomes a string holding it, so the comparison fails and shows
    // the raw body.
    return sdk::parse_json(r.body).value_or(Json("unparsable: " + r.body));
  }
  // The expected texts below are matched against this re-serialized form, with keys in
  // alphabetical order.
  std::string text(std::string method, std::string target) { return sdk::to_json_text(json(method, target)); }

  void put(SessionState s) {
    // The id is copied first because s is moved in the same call; a later put with the same id
    // replaces the record.
    std::string id = s.id;
    store.with_write([&](SessionMap& m) { m.insert_or_assign(std::move(id), std::move(s)); });
  }

  // A live session: running, with events, counters and lists.
  SessionState live(std::string id, int events = 1000) {
    SessionState s(id, "fix the parser", "claude_code", "claude-code");
    s.created_at = at(5, 250000000);
    s.status = SessionStatus::Running;
    s.model_name = "claude-sonnet-4";
    // Input plus output is 1500; the 20000 cache reads are left out of total_tokens in the
    // listings.
    s.total_input_tokens = 1000;
    s.total_output_tokens = 500;
    s.total_cache_read = 20000;
    s.tool_counts = {{"Read", 3}, {"Bash", 2}};
    // The counter is set apart from the 1000 pushed events so tests can tell which one a route
    // reports: 1500 from the counter, 1000 from the ring.
    s.event_count = 1500;
    for (int i = 0; i < events; ++i) push_event(s, AgentEvent::OutputDelta{"root", "line", at(6 + i)});
    for (int i = 0; i < 200; ++i) s.observations.push_back(Json{{"dimension", "token"}, {"i", i}});
    s.detections = {Json{{"category", "loop"}, {"severity", "Warning"}, {"confidence", 0.5}, {"description", "d"}}};
    return s;
  }

  testing_support::TempHome home;
  SessionStore store = new_store();
  // Members initialise in declared order, so store exists before create_app takes it.
  App app = create_app(store, HostPolicy{});
};

TEST_F(SessionRoutes, EmptyStore) {
  EXPECT_EQ(text("GET", "/api/v1/sessions"), R"({"sessions":[],"total":0})");
  // Unknown ids still answer 200; the detail and analysis error bodies include the id, while pause
  // and resume omit it.
  EXPECT_EQ(text("GET", "/api/v1/sessions/abc"), R"({"error":"session not found","id":"abc"})");
  EXPECT_EQ(text("GET", "/api/v1/sessions/abc/analysis"), R"({"error":"session not found","id":"abc"})");
  EXPECT_EQ(text("POST", "/api/v1/sessions/abc/pause"), R"({"error":"session not found"})");
  EXPECT_EQ(text("POST", "/api/v1/sessions/abc/resume"), R"({"error":"session not found"})");
  // Deleting an unknown id still reports it deleted.
  EXPECT_EQ(text("DELETE", "/api/v1/sessions/abc"), R"({"deleted":"abc"})");
  // %2F decodes to a slash inside the single id segment rather than splitting the path.
  EXPECT_EQ(text("GET", "/api/v1/sessions/a%20b%2Fc"), R"({"error":"session not found","id":"a b/c"})");
}

TEST_F(SessionRoutes, FixedAnswers) {
  const std::string refusal =
      R"({"dashboard":"Open http://127.0.0.1:3000 to see auto-detected sessions.","error":"Manual session creation is disabled.","how":"Just use Claude Code, LangGraph, CrewAI, or any agent normally.","message":"Sessions are created automatically when you use your AI agent."})";
  const std::pair<std::string, std::string> bodies[] = {
      {R"({"task":"x"})", "application/json"}, {"", ""}, {"not json", "text/plain"}, {"{", "application/json"}};
  for (const auto& [body, type] : bodies) {
    HttpResponse r = call("POST", "/api/v1/sessions", body,
                          type.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                       : std::vector<std::pair<std::string, std::string>>{{"content-type", type}});
    EXPECT_EQ(r.status, 200u) << body;
    EXPECT_EQ(sdk::to_json_text(sdk::parse_json(r.body).value_or(Json())), refusal) << body;
  }
  put(live("known"));
  const std::string checkpoints = R"({"checkpoints":[],"message":"Checkpoints not yet persisted to API"})";
  // Checkpoints give the same fixed answer whether or not the session exists.
  EXPECT_EQ(text("GET", "/api/v1/sessions/known/checkpoints"), checkpoints);
  EXPECT_EQ(text("GET", "/api/v1/sessions/unknown/checkpoints"), checkpoints);
  EXPECT_TRUE(store.read()->contains("known"));  // creation made nothing
  EXPECT_EQ(store.read()->size(), 1u);
}

TEST_F(SessionRoutes, LiveSessionListAndDetail) {
  put(live("s-live"));
  const Json list = json("GET", "/api/v1/sessions");
  ASSERT_EQ(list["total"], 1);
  // tool_calls 5 is the sum of tool_counts (3 + 2), total_tokens 1500 is input plus output, and
  // pipeline.event_count shows the counter, 1500, not the ring.
  EXPECT_EQ(sdk::to_json_text(list["sessions"][0]),
            R"({"agent_type":"claude_code","completed_at":null,"created_at":"2026-03-01T09:15:05.250+00:00","health_score":null,"id":"s-live","model":"claude-sonnet-4","pipeline":{"detection_count":1,"event_count":1500,"intervention_count":0,"observation_count":200},"status":"running","stop_reason":null,"task":"fix the parser","tool_calls":5,"total_tokens":1500})");

  const Json d = json("GET", "/api/v1/sessions/s-live");
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.items()) keys.push_back(k);
  // The detail has exactly these eleven keys: against a list item it adds event_count, preset and
  // result and drops model, stop_reason, tool_calls and total_tokens.
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_type", "completed_at", "created_at", "event_count", "health_score",
                                            "id", "pipeline", "preset", "result", "status", "task"}));
  EXPECT_EQ(d["event_count"], 1000);  // the ring, not the counter
  EXPECT_EQ(d["preset"], "claude-code");
  EXPECT_TRUE(d["result"].is_null());
  EXPECT_EQ(d["pipeline"]["total_observations"], 200);
  // All 200 observations come back in insertion order, none trimmed.
  EXPECT_EQ(d["pipeline"]["observations"].size(), 200u);
  EXPECT_EQ(d["pipeline"]["observations"][199]["i"], 199);
  EXPECT_EQ(d["pipeline"]["total_detections"], 1);
  EXPECT_EQ(d["pipeline"]["detections"][0]["category"], "loop");
  EXPECT_EQ(sdk::to_json_text(d["pipeline"]["strategy_results"]), "[]");
  EXPECT_EQ(d["pipeline"]["total_interventions"], 0);

  // Ids compare exactly, and asking for an unknown one changes nothing.
  EXPECT_EQ(json("GET", "/api/v1/sessions/S-LIVE")["error"], "session not found");
  EXPECT_EQ(json("GET", "/api/v1/sessions"), list);
}

TEST_F(SessionRoutes, ListIsNewestFirstByCreationText) {
  // Ordering compares the created_at text, not the timestamp: after :05 a whole second has + where
  // a fraction has a dot, and a dot sorts above +, so descending order puts .500 before the bare
  // :05.
  const std::pair<const char*, sdk::Timestamp> sessions[] = {
      {"whole-second", at(5)},           // ...:05+00:00
      {"half-second", at(5, 500000000)},  // ...:05.500+00:00 sorts above it
      {"one-ms-later", at(5, 501000000)},
      {"older", at(4, 999000000)},
  };
  for (const auto& [id, created] : sessions) {
    SessionState s(id, "t", "k", "p");
    s.created_at = created;
    s.status = SessionStatus::Paused;
    put(std::move(s));
  }
  const Json list = json("GET", "/api/v1/sessions");
  std::vector<std::string> order;
  for (const Json& item : list["sessions"]) order.push_back(item["id"].get<std::string>());
  // Descending text gives .501, .500, the bare second, then :04.999.
  EXPECT_EQ(order, (std::vector<std::string>{"one-ms-later", "half-second", "whole-second", "older"}));
  EXPECT_EQ(list["total"], 4);
  EXPECT_EQ(list["sessions"][0]["status"], "paused");
  EXPECT_EQ(list["sessions"][0]["tool_calls"], 0);
  // Never scored, no model, no stop reason, not completed: each one null.
  EXPECT_EQ(sdk::to_json_text(list["sessions"][3]),
            R"({"agent_type":"k","completed_at":null,"created_at":"2026-03-01T09:15:04.999+00:00","health_score":null,"id":"older","model":null,"pipeline":{"detection_count":0,"event_count":0,"intervention_count":0,"observation_count":0},"status":"paused","stop_reason":null,"task":"t","tool_calls":0,"total_tokens":0})");
}

TEST_F(SessionRoutes, EqualCreationTextsKeepTheStoreOrder) {
  // Enough equal keys that an unstable sort would move some of them.
  for (int i = 0; i < 40; ++i) {
    SessionState s("same-" + std::to_string(i), "t", "k", "p");
    s.created_at = at(7);
    put(std::move(s));
  }
  SessionState newest("newest", "t", "k", "p");
  newest.created_at = at(8);
  put(std::move(newest));
  // The store's own iteration order, without the newest entry, is the expected order of the 40
  // ties.
  std::vector<std::string> store_order;
  for (const auto& [id, _] : *store.read())
    if (id != "newest") store_order.push_back(id);

  const Json list = json("GET", "/api/v1/sessions");
  std::vector<std::string> listed;
  for (const Json& item : list["sessions"]) listed.push_back(item["id"].get<std::string>());
  ASSERT_EQ(listed.size(), 41u);
  EXPECT_EQ(listed.front(), "newest");
  // After the newest, the ties must match store order exactly, showing the sort keeps equal keys
  // in place.
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 1, listed.end()), store_order);
}

TEST_F(SessionRoutes, LiveSessionAnalysis) {
  // Zero filler events, so the ring holds only the three pushed below.
  SessionState s = live("s-live", 0);
  push_event(s, AgentEvent::MessageSent{"user", {"root"}, {sdk::MessageContent::Text{"hello"}}, at(6)});
  push_event(s, AgentEvent::ToolCallStart{"root", "Read", Json{{"file_path", "a.rs"}}, at(7)});
  push_event(s, AgentEvent::ToolCallEnd{"root", "Read", {"fn main()", false, 12, 3}, at(8)});
  append_prompt(s, "hello");
  put(std::move(s));

  const Json d = json("GET", "/api/v1/sessions/s-live/analysis");
  EXPECT_EQ(d.size(), 29u);
  EXPECT_EQ(d["session_id"], "s-live");
  EXPECT_EQ(d["status"], "running");
  EXPECT_EQ(d["stop_analysis"], "🟢 Still running");
  EXPECT_EQ(d["model_family"], "Claude Sonnet");
  // event_count counts the three ring events, while session_summary.total_events below reports the
  // counter, 1500.
  EXPECT_EQ(d["event_count"], 3);
  EXPECT_EQ(d["tool_instances"][0]["args_display"], "Read a.rs");
  EXPECT_EQ(d["prompt_instances"][0]["first_response_latency_ms"], 12);
  EXPECT_EQ(d["token_analysis"]["total_tokens"], 1500);
  EXPECT_EQ(d["session_summary"]["total_events"], 1500);
  EXPECT_EQ(d["detector_report"]["by_category"][0]["category"], "loop");
  // For a running session only a non-negative duration is checked.
  EXPECT_GE(d["duration_secs"].get<std::int64_t>(), 0);
  // 1500 tokens, cache hits far above 20%, 1500 events but one detection.
  EXPECT_EQ(sdk::to_json_text(d["recommendations"]), "[]");
}

TEST_F(SessionRoutes, FinishedSessionAnalysis) {
  SessionState s("s-done", "t", "claude_code", "claude-code");
  s.created_at = at(0);
  s.completed_at = at(3661, 900000000);
  s.status = SessionStatus::Completed;
  s.stop_reason = "Session ended via Stop";
  put(std::move(s));
  const Json d = json("GET", "/api/v1/sessions/s-done/analysis");
  EXPECT_EQ(d["stop_analysis"], "✅ Completed: Session ended via Stop");
  EXPECT_EQ(d["stop_reason"], "Session ended via Stop");
  // 3661.9 s truncates to 3661 whole seconds; as 1 h 1 m 1 s, the display drops the seconds.
  EXPECT_EQ(d["duration_secs"], 3661);
  EXPECT_EQ(d["duration_display"], "1h 1m");
  const Json item = json("GET", "/api/v1/sessions")["sessions"][0];
  // completed_at keeps millisecond precision: 900000000 ns shows as .900.
  EXPECT_EQ(item["completed_at"], "2026-03-01T10:16:01.900+00:00");
  EXPECT_EQ(item["stop_reason"], "Session ended via Stop");
  EXPECT_EQ(item["status"], "completed");
}

TEST_F(SessionRoutes, PauseAndResumeOfferToTheChannel) {
  put(live("closed"));
  // The record keeps no receiver: every offer is refused.
  EXPECT_EQ(text("POST", "/api/v1/sessions/closed/pause"), R"({"paused":"closed","status":"channel_full"})");
  EXPECT_EQ(text("POST", "/api/v1/sessions/closed/resume"), R"({"resumed":"closed","status":"channel_full"})");

  // With a receiver that takes nothing, 64 offers fit and the 65th does not.
  SessionState s = live("watched");
  // rx is held but not read until all offers are made, so every accepted offer stays queued.
  auto [tx, rx] = sdk::make_channel<sdk::Intervention>(SessionState::kInterventionCapacity);
  s.intervention_tx = std::move(tx);
  put(std::move(s));
  // 63 pauses plus the resume fill the 64 slots, so the next pause is refused.
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(text("POST", "/api/v1/sessions/watched/pause"), R"({"paused":"watched","status":"ok"})") << i;
  EXPECT_EQ(text("POST", "/api/v1/sessions/watched/resume"), R"({"resumed":"watched","status":"ok"})");
  EXPECT_EQ(text("POST", "/api/v1/sessions/watched/pause"), R"({"paused":"watched","status":"channel_full"})");

  std::set<std::string> checkpoints;
  // Draining shows the offers arrived in request order: 63 pauses, then the resume, then nothing.
  for (int i = 0; i < 63; ++i) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got.value) << i;
    const auto* pause = got.value->get_if<sdk::Intervention::Pause>();
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->reason, "user requested pause");
    checkpoints.insert(pause->checkpoint_id.to_string());
  }
  EXPECT_EQ(checkpoints.size(), 63u);  // a fresh checkpoint id per request
  auto last = rx.try_recv();
  ASSERT_TRUE(last.value);
  EXPECT_TRUE(last.value->is<sdk::Intervention::Resume>());
  EXPECT_FALSE(rx.try_recv().value);

  // Neither route changes the status.
  EXPECT_EQ(json("GET", "/api/v1/sessions/watched")["status"], "running");
  const Json list = json("GET", "/api/v1/sessions");
  ASSERT_EQ(list["total"], 2);
  for (const Json& item : list["sessions"]) EXPECT_EQ(item["status"], "running");
}

TEST_F(SessionRoutes, DeletedSession) {
  SessionState s = live("gone");
  // The pair is built and subscribed before the sender moves into the record, because the record's
  // own signal has no receiver and would refuse the send.
  auto [signal, watcher] = [] {
    SignalSender<bool> tx(false);
    SignalReceiver<bool> rx = tx.subscribe();
    return std::pair{std::move(tx), std::move(rx)};
  }();
  s.pause_signal = std::move(signal);
  EventBroadcastReceiver feed = s.event_tx.subscribe();
  put(std::move(s));
  put(live("kept"));

  EXPECT_EQ(text("DELETE", "/api/v1/sessions/gone"), R"({"deleted":"gone"})");
  EXPECT_TRUE(watcher.get());  // deletion sent true on the pause signal
  EXPECT_EQ(feed.try_recv().kind, BroadcastRecv::Kind::Closed);  // the live feed ended
  // A repeated delete answers the same as the first.
  EXPECT_EQ(text("DELETE", "/api/v1/sessions/gone"), R"({"deleted":"gone"})");

  EXPECT_EQ(text("GET", "/api/v1/sessions/gone"), R"({"error":"session not found","id":"gone"})");
  EXPECT_EQ(text("GET", "/api/v1/sessions/gone/analysis"), R"({"error":"session not found","id":"gone"})");
  EXPECT_EQ(text("POST", "/api/v1/sessions/gone/pause"), R"({"error":"session not found"})");
  const Json list = json("GET", "/api/v1/sessions");
  EXPECT_EQ(list["total"], 1);
  EXPECT_EQ(list["sessions"][0]["id"], "kept");
}

TEST_F(SessionRoutes, DeletionRemovesTheSessionFile) {
  put(live("gone"));
  put(live("kept"));
  put(live("odd/../id"));
  // save_sessions writes one file per record and returns 3 here.
  ASSERT_EQ(save_sessions(store), 3u);
  ASSERT_TRUE(fs::exists(home.sessions() / session_file_name("gone")));

  EXPECT_EQ(text("DELETE", "/api/v1/sessions/gone"), R"({"deleted":"gone"})");
  // The percent-encoded id reaches the route whole, and its file, named by session_file_name, is
  // removed too.
  EXPECT_EQ(text("DELETE", "/api/v1/sessions/odd%2F..%2Fid"), R"({"deleted":"odd/../id"})");
  EXPECT_FALSE(fs::exists(home.sessions() / session_file_name("gone")));
  EXPECT_FALSE(fs::exists(home.sessions() / session_file_name("odd/../id")));
  EXPECT_TRUE(fs::exists(home.sessions() / session_file_name("kept")));

  // The next start does not bring them back.
  SessionStore next = new_store();
  // A fresh store loading from the same home finds only the kept file.
  EXPECT_EQ(load_sessions(next), 1u);
  EXPECT_TRUE(next.read()->contains("kept"));
}

}  // namespace
}  // namespace zevra::server
