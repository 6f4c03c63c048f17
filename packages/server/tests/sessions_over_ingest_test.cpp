// The session routes over a session that came in through the ingest event
// route, as the coding agent's hooks send it: list, detail, analysis, pause,
// delete.

#include <gtest/gtest.h>

#include <string>

#include "ingest_test_support.hpp"
#include "temp_home.hpp"

namespace zevra::server {
namespace {

using testing_support::app_without_plugins;
using testing_support::body_json;
using testing_support::get;
using testing_support::json;
using testing_support::make_request;
using testing_support::post;

// Every envelope names the same session id, agent and agent class, so each ingest below lands on
// one session; toolName stays empty unless a tool hook passes one.
sdk::Json envelope(std::string hook, sdk::Json payload, std::string tool = "") {
  return sdk::Json{{"sessionId", "http-1"}, {"hookName", std::move(hook)}, {"agentId", "main"},
                   {"agentClass", "claude-code"}, {"toolName", std::move(tool)}, {"payload", std::move(payload)}};
}

// Each event must be accepted with status 200 and ingested true before the test reads any route.
void ingest(const App& app, sdk::Json env) {
  HttpResponse r = post(app, "/api/v1/ingest/event", env);
  ASSERT_EQ(r.status, 200u) << r.body;
  ASSERT_EQ(body_json(r)["ingested"], true) << r.body;
}

TEST(SessionsOverIngest, ASessionSeededThroughTheEventRoute) {
  testing_support::TempHome home;
  App app = app_without_plugins();
  sdk::Json start = envelope("SessionStart", sdk::Json::object());
  // The startsSession flag opens the session; the hooks that follow attach to it.
  start["flags"] = {{"startsSession", true}};
  ingest(app, start);
  ingest(app, envelope("UserPromptSubmit", json(R"({"prompt": "fix the failing test"})")));
  ingest(app, envelope("PreToolUse", json(R"({"tool_input": {"file_path": "src/lib.rs"}})"), "Read"));
  ingest(app, envelope("PostToolUse",
                       json(R"({"tool_input": {"file_path": "src/lib.rs"}, "tool_response": "fn main() {}", "duration_ms": 40})"),
                       "Read"));

  // Live.
  sdk::Json list = body_json(get(app, "/api/v1/sessions"));
  ASSERT_EQ(list["total"], 1) << list;
  const sdk::Json& item = list["sessions"][0];
  EXPECT_EQ(item["id"], "http-1");
  EXPECT_EQ(item["status"], "running");
  // The task is the text of the first submitted prompt.
  EXPECT_EQ(item["task"], "fix the failing test");
  // All four hooks count as events, while the PreToolUse and PostToolUse pair for Read makes a
  // single tool call.
  EXPECT_EQ(item["pipeline"]["event_count"], 4);
  EXPECT_EQ(item["tool_calls"], 1);
  EXPECT_TRUE(item["completed_at"].is_null());

  sdk::Json detail = body_json(get(app, "/api/v1/sessions/http-1"));
  EXPECT_EQ(detail["id"], "http-1");
  EXPECT_EQ(detail["preset"], "claude-code");
  EXPECT_EQ(detail["event_count"], 4);

  sdk::Json live = body_json(get(app, "/api/v1/sessions/http-1/analysis"));
  // The analysis object has exactly 29 keys, the same count the routes test checks on a session
  // built straight in the store.
  ASSERT_EQ(live.size(), 29u) << live;
  EXPECT_EQ(live["stop_analysis"], "🟢 Still running");
  EXPECT_EQ(live["prompt_history"][0]["text"], "fix the failing test");
  ASSERT_EQ(live["prompt_instances"].size(), 1u) << live["prompt_instances"];
  EXPECT_EQ(live["prompt_instances"][0]["text"], "fix the failing test");
  ASSERT_EQ(live["tool_instances"].size(), 1u) << live["event_log"];
  EXPECT_EQ(live["tool_instances"][0]["tool"], "Read");
  // The display joins the tool name with the file_path from tool_input.
  EXPECT_EQ(live["tool_instances"][0]["args_display"], "Read src/lib.rs");
  // The event route records no hook names: the trace derives them.
  std::vector<std::string> hooks;
  for (const sdk::Json& g : live["hook_trace"]) hooks.push_back(g["hook"].get<std::string>());
  EXPECT_EQ(hooks, (std::vector<std::string>{"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse"}));
  // The prompt's event-log entry shows its text.
  bool prompt_logged = false;
  for (const sdk::Json& e : live["event_log"])
    if (e["type"] == "user_prompt") prompt_logged = e["text"] == "fix the failing test";
  EXPECT_TRUE(prompt_logged) << live["event_log"];

  // Pause on this ingested session answers channel_full, the same answer the routes test gets from
  // a record with no intervention receiver.
  EXPECT_EQ(sdk::to_json_text(body_json(post(app, "/api/v1/sessions/http-1/pause", std::string()))),
            R"({"paused":"http-1","status":"channel_full"})");

  // Finished.
  sdk::Json stop = envelope("Stop", sdk::Json::object());
  // The stopsSession flag ends the session: status becomes completed, stop_reason begins with the
  // hook name and completed_at is filled.
  stop["flags"] = {{"stopsSession", true}};
  ingest(app, stop);
  sdk::Json done = body_json(get(app, "/api/v1/sessions/http-1/analysis"));
  EXPECT_EQ(done["status"], "completed");
  ASSERT_TRUE(done["stop_reason"].is_string());
  EXPECT_TRUE(done["stop_reason"].get<std::string>().starts_with("Session ended via Stop")) << done["stop_reason"];
  // stop_analysis is the stop reason behind a completed marker.
  EXPECT_EQ(done["stop_analysis"], "✅ Completed: " + done["stop_reason"].get<std::string>());
  EXPECT_FALSE(body_json(get(app, "/api/v1/sessions"))["sessions"][0]["completed_at"].is_null());

  // Deleted.
  EXPECT_EQ(sdk::to_json_text(body_json(app.router->handle(make_request("DELETE", "/api/v1/sessions/http-1", {}, {})))),
            R"({"deleted":"http-1"})");
  EXPECT_EQ(sdk::to_json_text(body_json(get(app, "/api/v1/sessions"))), R"({"sessions":[],"total":0})");
  // After deletion the analysis route answers with an error body naming the id.
  EXPECT_EQ(sdk::to_json_text(body_json(get(app, "/api/v1/sessions/http-1/analysis"))),
            R"({"error":"session not found","id":"http-1"})");
}

}  // namespace
}  // namespace zevra::server
