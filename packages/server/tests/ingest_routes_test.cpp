// The ingest routes through the router of a real application: the event,
// batch and transcript routes, the ingest and agent status, and the
// router's standard refusals on their paths.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ingest_test_support.hpp"
#include "routes/ingest/pipeline_step.hpp"
#include "session/session_writer.hpp"

namespace zevra::server {
namespace {

using testing_support::app_without_plugins;
using testing_support::body_json;
using testing_support::get;
using testing_support::json;
using testing_support::make_request;
using testing_support::post;

// The three POST-only ingest paths. The status paths are spelled out in the tests that use them.
constexpr const char* kEventPath = "/api/v1/ingest/event";
constexpr const char* kBatchPath = "/api/v1/ingest/batch";
constexpr const char* kTranscriptPath = "/api/v1/ingest/transcript";

// The health object of a session without counting observations.
constexpr const char* kFullHealth =
    R"({"dimensions":{"accuracy":1.0,"compliance":1.0,"context_quality":1.0,"cost":1.0,"latency":1.0,)"
    R"("orchestration":1.0,"reliability":1.0,"security":1.0,"token_efficiency":1.0},"overall":1.0,"trend":"stable"})";

// The pipeline object of a step with no findings, keys in sorted order as the reply prints them.
// Pass "null" as health when no event was stored.
std::string empty_step(const std::string& health) {
  return R"({"detections":[],"health":)" + health + R"(,"interventions":[],"observations":[],"strategies":[]})";
}

/// Runs `f` on the session under the read lock; fails when it is missing.
template <class F>
void with_session(const App& app, const std::string& id, F f) {
  // The read guard lives until f returns. An ASSERT failure inside returns only from with_session,
  // so the calling test goes on.
  auto sessions = app.state.session_store.read();
  auto it = sessions->find(id);
  ASSERT_NE(it, sessions->end()) << "no session " << id;
  f(it->second);
}

std::size_t session_count(const App& app) { return app.state.session_store.read()->size(); }

// The envelope has no timestamp and no flags, so the route uses the arrival time and leaves the
// status alone. The agent is always "main".
sdk::Json envelope(std::string session, std::string hook, sdk::Json payload = sdk::Json::object(),
                   std::string tool = "") {
  return sdk::Json{{"sessionId", std::move(session)}, {"hookName", std::move(hook)}, {"agentId", "main"},
                   {"agentClass", "claude-code"}, {"toolName", std::move(tool)}, {"payload", std::move(payload)}};
}

// --- event route ----------------------------------------------------------

TEST(IngestEventRoute, BodiesWithoutKeysReadEveryDefault) {
  // Bodies that are not objects, or whose keys have the wrong type, all fall back to hookName and
  // sessionId "unknown". So all five land in one session, and its event_count grows by one per
  // post.
  App app = app_without_plugins();
  int posted = 0;
  for (const char* body : {"{}", "[]", R"("x")", "5", R"({"hookName": 5, "sessionId": null, "flags": []})"}) {
    SCOPED_TRACE(body);
    HttpResponse r = post(app, kEventPath, std::string(body));
    ++posted;
    EXPECT_EQ(r.status, 200u);
    // The reply is compared as exact text, so key order and number formatting are part of what is
    // checked.
    EXPECT_EQ(r.body, R"({"hookName":"unknown","ingested":true,"pipeline":)" + empty_step(kFullHealth) +
                          R"(,"sessionId":"unknown","status":"ok"})");
    with_session(app, "unknown", [&](const SessionState& s) {
      EXPECT_EQ(s.agent_type, "solo");
      EXPECT_EQ(s.preset, "solo");
      EXPECT_EQ(s.task, "(live agent session)");
      EXPECT_EQ(s.status, SessionStatus::Pending);
      EXPECT_EQ(s.event_count, static_cast<std::uint64_t>(posted));
      ASSERT_FALSE(s.events.empty());
      const auto* out = s.events.back().get_if<sdk::AgentEvent::OutputDelta>();
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->agent_id, "unknown");
      EXPECT_EQ(out->text, "[unknown] ");
      EXPECT_TRUE(s.hook_names.empty());
    });
  }
  EXPECT_EQ(session_count(app), 1u);
}

// The first envelope creates the session and fixes its class, with "CLAUDE" normalized. The later
// "cursor" class is ignored. A prompt of "" set at creation stays the task, while the later prompt
// still goes into the history.
TEST(IngestEventRoute, TheFirstEnvelopeFixesIdentityAndTask) {
  App app = app_without_plugins();
  sdk::Json first = envelope("s", "SessionStart", json(R"({"prompt": ""})"));
  first["agentClass"] = "CLAUDE";
  post(app, kEventPath, first);
  sdk::Json second = envelope("s", "UserPromptSubmit", json(R"({"prompt": "later"})"));
  second["agentClass"] = "cursor";
  post(app, kEventPath, second);
  with_session(app, "s", [](const SessionState& s) {
    EXPECT_EQ(s.agent_type, "claude-code");
    EXPECT_EQ(s.preset, "claude-code");
    EXPECT_EQ(s.task, "");  // an empty prompt is no placeholder
    EXPECT_EQ(s.prompt_history, std::vector<std::string>{"later"});
  });

  // Without a prompt in the first envelope, a "prompt" found in a later hook's payload, here a
  // tool hook, becomes the task.
  post(app, kEventPath, envelope("t", "SessionStart"));
  post(app, kEventPath, envelope("t", "PreToolUse", json(R"({"prompt": "from a later hook"})")));
  with_session(app, "t", [](const SessionState& s) { EXPECT_EQ(s.task, "from a later hook"); });
}

// Only a positive integer timestamp is used, as the case of 1 shows. A float, a negative number or
// a string gives the arrival time. Flags act only as the boolean true.
TEST(IngestEventRoute, TimestampsAndFlagsAreReadStrictly) {
  struct Case {
    const char* extra;  // members added to the envelope
    bool current_time;
    SessionStatus status;
  } cases[] = {
      {R"({"timestamp": 1})", false, SessionStatus::Pending},
      {R"({"timestamp": 1.7e12})", true, SessionStatus::Pending},
      {R"({"timestamp": -1})", true, SessionStatus::Pending},
      {R"({"timestamp": "5"})", true, SessionStatus::Pending},
      {R"({"flags": {"stopsSession": "true"}})", true, SessionStatus::Pending},
      {R"({"flags": {"startsSession": 1}})", true, SessionStatus::Pending},
      {R"({"flags": {"startsSession": true}})", true, SessionStatus::Running},
      {R"({"flags": {"stopsSession": true}})", true, SessionStatus::Completed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // Each case gets a fresh application and its own session id, so no status carries over between
    // cases.
    App app = app_without_plugins();
    const sdk::Timestamp before = sdk::Timestamp::now();
    sdk::Json env = envelope("s" + std::to_string(n++), "Setup");
    const sdk::Json extra = json(c.extra);
    // The case's members are added to the envelope, or overwrite the ones already there.
    for (auto& [k, v] : extra.items()) env[k] = v;
    post(app, kEventPath, env);
    with_session(app, env["sessionId"].get<std::string>(), [&](const SessionState& s) {
      ASSERT_EQ(s.events.size(), 1u);
      if (c.current_time) {
        EXPECT_GE(s.events[0].timestamp(), before);
      } else {
        EXPECT_EQ(s.events[0].timestamp(), sdk::Timestamp::from_unix_millis(1));
      }
      EXPECT_EQ(s.status, c.status);
    });
  }
}

// The Notification with an empty message maps to no event. The session is still created and the
// start flag applied, but nothing is stored or counted and the health stays null.
TEST(IngestEventRoute, AHookWithoutEventIsOnlyBooked) {
  App app = app_without_plugins();
  sdk::Json env = envelope("s", "Notification", json(R"({"message": ""})"));
  env["flags"] = json(R"({"startsSession": true})");
  HttpResponse r = post(app, kEventPath, env);
  EXPECT_EQ(r.body, R"({"hookName":"Notification","ingested":true,"pipeline":)" + empty_step("null") +
                        R"(,"sessionId":"s","status":"ok"})");
  with_session(app, "s", [](const SessionState& s) {
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.event_count, 0u);
    EXPECT_FALSE(s.health_score);
    EXPECT_EQ(s.status, SessionStatus::Running);
  });
}

// Pipeline checks run only when the gate opens. The tests here show it opening on every third
// stored event and on tool-use hooks other than PreToolUse.
TEST(IngestEventRoute, GateOpensOnEveryThirdEventAndOnToolUse) {
  App app = app_without_plugins();
  // The stale-context condition holds from the second event on; the gate
  // lets the check run only on the third.
  post(app, kEventPath, envelope("ctx", "PreCompact", json(R"({"context_ratio": 0.9})")));
  // Event 2 is a PreToolUse, which does not open the gate, so the stale context is not yet
  // reported.
  sdk::Json second = body_json(post(app, kEventPath, envelope("ctx", "PreToolUse", {}, "Read")));
  EXPECT_EQ(second["pipeline"]["detections"], sdk::Json::array());
  // Event 3 opens the gate by count, and the 0.9 ratio stored at event 1 is reported as stale
  // context.
  sdk::Json third = body_json(post(app, kEventPath, envelope("ctx", "Anything")));
  ASSERT_EQ(third["pipeline"]["detections"].size(), 1u);
  EXPECT_EQ(third["pipeline"]["detections"][0]["category"], "stale_context");
  EXPECT_EQ(third["pipeline"]["strategies"].size(), 1u);
  // Reported once per session.
  for (int i = 0; i < 3; ++i) post(app, kEventPath, envelope("ctx", "Anything"));
  with_session(app, "ctx", [](const SessionState& s) {
    EXPECT_EQ(s.detections.size(), 1u);
    EXPECT_EQ(s.reported_categories, std::set<std::string>{"stale_context"});
  });

  // A run of four tool events is seen at the fourth (a tool-use hook).
  const char* hooks[] = {"PreToolUse", "PostToolUse", "PreToolUse", "PostToolUse"};
  HttpResponse last;
  for (const char* hook : hooks) last = post(app, kEventPath, envelope("loop", hook, {}, "Read"));
  const std::string loop =
      "Loop detected: 'Read' called 4 times consecutively (events #1-#4) \u2014 agent may be stuck retrying the "
      "same action.";
  EXPECT_EQ(last.body, R"({"hookName":"PostToolUse","ingested":true,"pipeline":{"detections":[{"category":"loop",)"
                       R"("confidence":0.85,"description":")" + loop + R"(","severity":"Warning"}],"health":)" +
                           kFullHealth + R"(,"interventions":[{"action":")" + loop +
                           R"(","strategy":"nudge"}],"observations":[],"strategies":[]},"sessionId":"loop","status":"ok"})");
  with_session(app, "loop", [](const SessionState& s) {
    EXPECT_EQ(s.reported_loop_tools, std::set<std::string>{"Read"});
    EXPECT_EQ(s.interventions.size(), 1u);
  });
  // A second run of four on the same tool adds no detection, because reported_loop_tools already
  // names "Read".
  for (int i = 0; i < 4; ++i) post(app, kEventPath, envelope("loop", hooks[i], {}, "Read"));
  with_session(app, "loop", [](const SessionState& s) { EXPECT_EQ(s.detections.size(), 1u); });
}

// The second stored event (not a multiple of 3) opens the gate only when its
// hook is a tool use, a failed one included.
TEST(IngestEventRoute, ToolUseHooksOpenTheGateOnTheSecondEvent) {
  const struct {
    const char* hook;
    bool open;
  } rows[] = {{"PreToolUse", false}, {"PostToolUse", true}, {"PostToolUseFailure", true}, {"Notification", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hook);
    App app = app_without_plugins();
    post(app, kEventPath, envelope("ctx", "PreCompact", json(R"({"context_ratio": 0.9})")));
    // This payload maps to an event for every hook: Notification needs "message", and the failure
    // hook reads "error". So only the hook decides the gate.
    sdk::Json second = body_json(
        post(app, kEventPath, envelope("ctx", row.hook, json(R"({"error": "boom", "message": "note"})"), "Bash")));
    // Both events are stored in every row, so event 2 is never a multiple of 3 and never opens the
    // gate by count.
    with_session(app, "ctx", [](const SessionState& s) { EXPECT_EQ(s.event_count, 2u); });
    const sdk::Json& detections = second["pipeline"]["detections"];
    if (!row.open) {
      EXPECT_EQ(detections, sdk::Json::array());
      continue;
    }
    ASSERT_EQ(detections.size(), 1u) << second;
    EXPECT_EQ(detections[0]["category"], "stale_context");
  }
}

TEST(IngestEventRoute, PluginsObserveAndTheHealthIsStored) {
  // An application with its observers, unlike app_without_plugins, so the step yields
  // observations.
  App app = create_app(new_store(), HostPolicy{});
  sdk::Json env = envelope("s", "PostToolUse", json(R"({"tool_input": {"file_path": "a.txt"}, "duration_ms": 40})"),
                           "Read");
  sdk::Json reply = body_json(post(app, kEventPath, env));
  const sdk::Json& observations = reply["pipeline"]["observations"];
  ASSERT_TRUE(observations.is_array());
  EXPECT_FALSE(observations.empty());
  ASSERT_TRUE(reply["pipeline"]["health"].is_object());
  EXPECT_EQ(reply["pipeline"]["health"]["trend"], "stable");
  with_session(app, "s", [&](const SessionState& s) {
    // After the first event, the session's observations equal exactly those in the reply.
    EXPECT_EQ(sdk::Json(s.observations), observations);
    ASSERT_TRUE(s.health_score);
    EXPECT_EQ(s.health_score->agent_id, "main");
    EXPECT_EQ(s.health_score->trend, sdk::HealthTrend::Stable);
    EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"Read", 1}}));
  });

  // Disabling every observer in the live configuration stops observing.
  app.state.harness_config.write()->observers.clear();
  reply = body_json(post(app, kEventPath, env));
  EXPECT_EQ(reply["pipeline"]["observations"], sdk::Json::array());
}

TEST(IngestEventRoute, RingObservationsResultsAndPromptsKeepTheirCaps) {
  App app = create_app(new_store(), HostPolicy{});
  // 1,001 events: the ring keeps the newest 1,000, the counter counts all.
  {
    App bare = app_without_plugins();
    // Events 0 to 1000 are posted, so the oldest, "[Note] 0", is the one dropped from the ring.
    for (int i = 0; i <= 1000; ++i)
      post(bare, kEventPath, envelope("ring", "Note", sdk::Json{{"summary", std::to_string(i)}}));
    with_session(bare, "ring", [](const SessionState& s) {
      EXPECT_EQ(s.events.size(), 1000u);
      EXPECT_EQ(s.event_count, 1001u);
      EXPECT_EQ(s.events.front().get_if<sdk::AgentEvent::OutputDelta>()->text, "[Note] 1");
      EXPECT_EQ(s.events.back().get_if<sdk::AgentEvent::OutputDelta>()->text, "[Note] 1000");
    });
  }
  // Observations: at most 200, the newest last.
  sdk::Json last;
  std::size_t observed = 0;
  // Keeps posting until more than 200 observations have been returned in total and at least 40
  // events have been sent. The bound of 2000 ends the loop if the observers return nothing.
  for (int i = 0; observed <= 200 || i < 40; ++i) {
    sdk::Json reply = body_json(post(app, kEventPath,
                                     envelope("obs", i % 2 ? "PostToolUse" : "PreToolUse",
                                              sdk::Json{{"tool_input", {{"file_path", std::to_string(i)}}}},
                                              "T" + std::to_string(i))));
    last = reply["pipeline"]["observations"];
    observed += last.size();
    ASSERT_LT(i, 2000) << "the observers give nothing";
  }
  with_session(app, "obs", [&](const SessionState& s) {
    ASSERT_EQ(s.observations.size(), 200u);
    ASSERT_LE(last.size(), 200u);
    // The newest reply's observations must be the last entries of the stored list.
    const std::vector<sdk::Json> tail(s.observations.end() - static_cast<std::ptrdiff_t>(last.size()),
                                      s.observations.end());
    EXPECT_EQ(sdk::Json(tail), last);
  });
  // Detections: one leak per tool-use event; the list settles at 100.
  {
    App bare = app_without_plugins();
    // Each PostToolUse opens the gate and carries a secret in its response. So 105 leaks are
    // reported, the list settles at 100, and no intervention follows.
    for (int i = 0; i < 105; ++i) {
      post(bare, kEventPath,
           envelope("leak", "PostToolUse", sdk::Json{{"tool_response", "password=" + std::to_string(i)}},
                    "T" + std::to_string(i)));
    }
    with_session(bare, "leak", [](const SessionState& s) {
      EXPECT_EQ(s.detections.size(), 100u);
      EXPECT_EQ(s.interventions.size(), 0u);
      EXPECT_EQ(s.detections.back()["category"], "secret_leak");
    });
  }
  // Prompts: the newest 50.
  for (int i = 0; i <= 50; ++i)
    post(app, kEventPath, envelope("prompts", "UserPromptSubmit", sdk::Json{{"prompt", "p" + std::to_string(i)}}));
  with_session(app, "prompts", [](const SessionState& s) {
    ASSERT_EQ(s.prompt_history.size(), 50u);
    EXPECT_EQ(s.prompt_history.front(), "p1");
    EXPECT_EQ(s.user_prompt_count, 51u);
  });
}

// The three result lists lose their oldest entry past 100 at the end of an
// open-gate step, even one that appends nothing; a closed gate leaves them.
TEST(IngestEventRoute, ResultListsLoseAnOldEntryOnlyAtOpenGates) {
  App app = app_without_plugins();
  post(app, kEventPath, envelope("cap", "Setup"));  // event 1
  // Builds n distinct objects numbered from 0, so the front of a list shows how many entries were
  // trimmed.
  auto numbered = [](std::size_t n) {
    std::vector<sdk::Json> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(sdk::Json{{"n", i}});
    return items;
  };
  {
    // The write guard is released at the end of the block, before the next post needs the store.
    auto sessions = app.state.session_store.write();
    SessionState& s = sessions->at("cap");
    s.detections = numbered(104);
    s.strategy_outcomes = numbered(101);
    s.interventions = numbered(100);
  }
  struct Step {
    const char* hook;
    std::size_t detections, strategies, interventions, oldest_detection;
  } steps[] = {
      {"Note", 104, 101, 100, 0},         // event 2: gate closed
      {"Note", 103, 100, 100, 1},         // event 3: gate open, nothing appended
      {"PostToolUse", 102, 100, 100, 2},  // event 4: open by the hook
      {"Note", 102, 100, 100, 2},         // event 5: closed
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.detections);
    sdk::Json reply = body_json(post(app, kEventPath, envelope("cap", step.hook)));
    EXPECT_EQ(reply["pipeline"]["detections"], sdk::Json::array());
    with_session(app, "cap", [&](const SessionState& s) {
      EXPECT_EQ(s.detections.size(), step.detections);
      EXPECT_EQ(s.strategy_outcomes.size(), step.strategies);
      EXPECT_EQ(s.interventions.size(), step.interventions);
      EXPECT_EQ(s.detections.front(), (sdk::Json{{"n", step.oldest_detection}}));
    });
  }
}

// --- the router's refusals on the ingest paths -----------------------------

TEST(IngestRoutesHttp, StandardRefusalsApply) {
  // Ingest paths accept application/json or a +json type, and refuse an empty, text/plain or
  // text/json type with 415. An oversized body gives 413, and an empty or broken body gives 400.
  // Other methods get 405 with an Allow header. The status paths allow GET and HEAD.
  App app = create_app(new_store(), HostPolicy{});
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* content_type;
    bool too_large;
    unsigned status;
    const char* allow;
  } cases[] = {
      {"POST", kEventPath, "{}", "text/plain", false, 415, nullptr},
      {"POST", kBatchPath, "{}", "", false, 415, nullptr},
      {"POST", kTranscriptPath, "{}", "text/json", false, 415, nullptr},
      {"POST", kEventPath, "", "application/json", true, 413, nullptr},
      {"POST", kBatchPath, "", "application/json", true, 413, nullptr},
      {"POST", kEventPath, "", "application/json", false, 400, nullptr},
      {"POST", kTranscriptPath, "{", "application/json", false, 400, nullptr},
      {"GET", kEventPath, "", "", false, 405, "POST"},
      {"PUT", kBatchPath, "{}", "application/json", false, 405, "POST"},
      {"DELETE", kTranscriptPath, "", "", false, 405, "POST"},
      {"HEAD", kEventPath, "", "", false, 405, "POST"},
      {"POST", "/api/v1/ingest/status", "{}", "application/json", false, 405, "GET,HEAD"},
      {"POST", "/api/v1/agents/status", "{}", "application/json", false, 405, "GET,HEAD"},
      {"POST", kEventPath, "{}", "application/vnd.hook+json", false, 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.content_type);
    HttpRequest req = make_request(c.method, c.path, c.body, c.content_type);
    req.body_too_large = c.too_large;
    HttpResponse r = app.router->handle(req);
    EXPECT_EQ(r.status, c.status);
    if (c.allow) {
      ASSERT_NE(r.header("allow"), nullptr);
      EXPECT_EQ(*r.header("allow"), c.allow);
    }
    // The 200 case comes last, so every refusal before it must leave the store empty.
    if (c.status != 200) {
      EXPECT_EQ(session_count(app), 0u);
    }
  }
  // HEAD on a status route answers 200 with omit_body set, yet still sends the JSON content type.
  for (const char* path : {"/api/v1/ingest/status", "/api/v1/agents/status"}) {
    HttpResponse head = app.router->handle(make_request("HEAD", path, {}, {}));
    EXPECT_EQ(head.status, 200u) << path;
    EXPECT_TRUE(head.omit_body) << path;
    ASSERT_NE(head.header("content-type"), nullptr);
    EXPECT_EQ(*head.header("content-type"), "application/json");
  }
}

// --- batch route ------------------------------------------------------------

constexpr const char* kEmptyBatch =
    R"({"agentClass":"default","eventsIngested":0,"eventsReceived":0,"pipeline":[],"status":"ok"})";

// A body whose "events" is missing or not an array, or a body that is not an object, yields the
// empty reply with class "default" and creates no session.
TEST(IngestBatchRoute, EmptyBatchesCreateNothing) {
  App app = app_without_plugins();
  for (const char* body : {"{}", R"({"events": {}})", R"({"events": "x"})", "[]", "null"}) {
    HttpResponse r = post(app, kBatchPath, std::string(body));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, kEmptyBatch) << body;
  }
  EXPECT_EQ(session_count(app), 0u);
}

// Each element falls back to session "unknown", agent "root", task "(batch)" and hook "unknown".
// Unlike the event route, the batch route records hook names.
TEST(IngestBatchRoute, ElementsReadTheirDefaultsAndRecordHookNames) {
  App app = app_without_plugins();
  HttpResponse r = post(app, kBatchPath, std::string(R"({"events": [{}]})"));
  EXPECT_EQ(r.body, R"({"agentClass":"default","eventsIngested":1,"eventsReceived":1,"pipeline":[)" +
                        empty_step(kFullHealth) + R"(],"status":"ok"})");
  with_session(app, "unknown", [](const SessionState& s) {
    EXPECT_EQ(s.task, "(batch)");
    EXPECT_EQ(s.agent_type, "solo");
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].get_if<sdk::AgentEvent::OutputDelta>()->agent_id, "root");
    EXPECT_EQ(s.hook_names, std::deque<std::string>{"unknown"});
    // The event's own observation goes to the session, not to the reply.
    ASSERT_EQ(s.observations.size(), 1u);
    EXPECT_FALSE(s.observations[0].contains("dimension"));
    ASSERT_TRUE(s.health_score);
    EXPECT_EQ(s.health_score->agent_id, "root");
  });

  // Non-object elements still count as ingested, each with every default, which gives 1 + 3 = 4
  // hook names.
  sdk::Json reply = body_json(post(app, kBatchPath, std::string(R"({"events": [5, "x", null]})")));
  EXPECT_EQ(reply["eventsReceived"], 3);
  EXPECT_EQ(reply["eventsIngested"], 3);
  EXPECT_EQ(reply["pipeline"].size(), 3u);
  with_session(app, "unknown", [](const SessionState& s) { EXPECT_EQ(s.hook_names.size(), 4u); });
}

// Each element's agentClass and timestamp are ignored. A Notification without text is not
// ingested, and its session "b" is created without the start flag taking effect.
TEST(IngestBatchRoute, ClassTimeAndSkippedElements) {
  App app = app_without_plugins();
  const sdk::Timestamp before = sdk::Timestamp::now();
  sdk::Json body = json(R"({"events": [
      {"sessionId": "a", "hookName": "Setup", "agentClass": "cursor", "timestamp": 1000},
      {"sessionId": "a", "hookName": "Setup"},
      {"sessionId": "b", "hookName": "Notification", "payload": {"message": ""}, "flags": {"startsSession": true}}]})");
  sdk::Json reply = body_json(post(app, kBatchPath, body));
  EXPECT_EQ(reply["agentClass"], "default");
  EXPECT_EQ(reply["eventsReceived"], 3);
  EXPECT_EQ(reply["eventsIngested"], 2);
  EXPECT_EQ(reply["pipeline"].size(), 2u);
  with_session(app, "a", [&](const SessionState& s) {
    EXPECT_EQ(s.agent_type, "solo");  // the element's class is not read
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_GE(s.events[0].timestamp(), before);  // time of arrival, not the element's
  });
  with_session(app, "b", [](const SessionState& s) {
    EXPECT_EQ(s.status, SessionStatus::Pending);
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.task, "(batch)");
  });

  // The reply echoes the batch's class as given, while the session stores the normalized
  // "claude-code".
  reply = body_json(post(app, kBatchPath, json(R"({"agentClass": "Claude", "events": [{"sessionId": "c"}]})")));
  EXPECT_EQ(reply["agentClass"], "Claude");
  with_session(app, "c", [](const SessionState& s) { EXPECT_EQ(s.agent_type, "claude-code"); });
}

// Fills the ring to 1000: the first post's "unknown" hook plus 999 seeded events with hooks h1 to
// h999. "Last" then drops the oldest event and its hook name together.
TEST(IngestBatchRoute, RingAndHookNamesDropTheirOldestTogether) {
  App app = app_without_plugins();
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "r"}]})"));
  {
    auto sessions = app.state.session_store.write();
    SessionState& s = sessions->at("r");
    for (int i = 1; i < 1000; ++i)
      store_event_with_hook(s, sdk::AgentEvent::OutputDelta{"a", "x", sdk::Timestamp::now()}, "h" + std::to_string(i));
  }
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "r", "hookName": "Last"}]})"));
  with_session(app, "r", [](const SessionState& s) {
    EXPECT_EQ(s.events.size(), 1000u);
    ASSERT_EQ(s.hook_names.size(), 1000u);
    EXPECT_EQ(s.hook_names.front(), "h1");
    EXPECT_EQ(s.hook_names.back(), "Last");
  });
}

// Batch steps do not mark categories as reported, so the stale context comes back at each third
// event, and their strategies lack "priority". Stop followed by StopFailure leaves the session
// Failed, with no stop reason and no token estimate.
TEST(IngestBatchRoute, FindingsAreNotMarkedReportedAndStopsKeepTheReason) {
  App app = app_without_plugins();
  sdk::Json events = sdk::Json::array();
  for (int i = 0; i < 6; ++i)
    events.push_back(json(R"({"sessionId": "b", "hookName": "PreCompact", "payload": {"context_ratio": 0.9}})"));
  events.push_back(json(R"({"sessionId": "b", "hookName": "Stop", "flags": {"stopsSession": true}})"));
  events.push_back(json(R"({"sessionId": "b", "hookName": "StopFailure", "payload": {"error": "E"}})"));
  sdk::Json reply = body_json(post(app, kBatchPath, sdk::Json{{"events", events}}));
  ASSERT_EQ(reply["pipeline"].size(), 8u);
  // Open gates at the 3rd and 6th event each report the stale context again.
  for (int i : {2, 5}) {
    const sdk::Json& step = reply["pipeline"][i];
    ASSERT_EQ(step["detections"].size(), 1u) << i;
    EXPECT_EQ(step["detections"][0]["category"], "stale_context");
    EXPECT_FALSE(step["strategies"][0].contains("priority"));
  }
  with_session(app, "b", [](const SessionState& s) {
    EXPECT_EQ(s.detections.size(), 2u);
    EXPECT_TRUE(s.reported_categories.empty());
    EXPECT_EQ(s.status, SessionStatus::Failed);
    EXPECT_FALSE(s.stop_reason);
    EXPECT_EQ(s.total_input_tokens, 0u);
    EXPECT_EQ(s.total_output_tokens, 0u);
    EXPECT_EQ(s.observations.size(), 8u);  // one own observation per event
  });
}

// Plug-ins with fixed answers, to see which strategy answer each step keeps.
class OneIssueDetector final : public sdk::Detector {
 public:
  std::string_view name() const override { return "loop"; }
  std::string_view description() const override { return "test"; }
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id, std::span<const sdk::Json>) const override {
    sdk::DetectedIssue issue;
    issue.agent_id = std::string(agent_id);
    issue.category = sdk::IssueCategory::Loop{"Read", 4, 4};
    issue.severity = sdk::Severity::Error;
    issue.confidence = 0.5;
    issue.description = "issue of " + std::string(agent_id);
    return {issue};
  }
};

class FixedStrategy final : public sdk::Strategy {
 public:
  // priority() returns the order the strategy is registered with, while evaluate() answers with
  // answer_ as the result's priority. asked is mutable because evaluate is const and counts its
  // calls.
  FixedStrategy(std::string name, std::uint32_t order, std::optional<std::uint32_t> answer)
      : name_(std::move(name)), order_(order), answer_(answer) {}
  std::string_view name() const override { return name_; }
  std::uint32_t priority() const override { return order_; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue&) const override {
    ++asked;
    if (!answer_) return std::nullopt;
    return sdk::StrategyResult{name_, sdk::Intervention::Nudge{name_, "r"}, *answer_, "because " + name_, 0.5};
  }
  mutable int asked = 0;

 private:
  std::string name_;
  std::uint32_t order_;
  std::optional<std::uint32_t> answer_;
};

// The batch step keeps 500 observations, the event's own one last; a stopped
// session still takes later elements and stays completed.
TEST(IngestBatchRoute, ObservationsKeepFiveHundredAndStoppedSessionsGoOn) {
  // Seeds exactly 500 observations, so the three new elements push out entries 0 to 2.
  App app = app_without_plugins();
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "o"}]})"));
  {
    auto sessions = app.state.session_store.write();
    std::vector<sdk::Json> seeded;
    for (int i = 0; i < 500; ++i) seeded.push_back(sdk::Json{{"n", i}});
    sessions->at("o").observations = std::move(seeded);
  }
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "o", "hookName": "Setup", "payload": {"prompt": "p"}},
      {"sessionId": "o", "hookName": "Stop", "flags": {"stopsSession": true}},
      {"sessionId": "o", "hookName": "PreToolUse", "toolName": "Read"}]})"));
  with_session(app, "o", [](const SessionState& s) {
    ASSERT_EQ(s.observations.size(), 500u);
    EXPECT_EQ(s.observations.front(), (sdk::Json{{"n", 3}}));
    // Index 497 is the Setup element's own observation, the first of the three added.
    EXPECT_EQ(s.observations[497], json(R"({"content": "p", "original_task": "p", "task": "p"})"));
    EXPECT_EQ(s.observations.back()["tool"], "Read");
    EXPECT_EQ(s.events.size(), 4u);
    // The Stop flag completes the session, yet the later PreToolUse is still stored and the status
    // stays Completed. The task stays "(batch)" despite the prompt.
    EXPECT_EQ(s.status, SessionStatus::Completed);
    EXPECT_EQ(s.task, "(batch)");
  });
}

TEST(IngestBatchStep, KeepsTheAnswerOfStrictlyGreatestPriority) {
  App app = app_without_plugins();
  // Two events are stored first, so the direct call below is the session's third and opens the
  // gate.
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "p"}, {"sessionId": "p"}]})"));
  harness::PluginRegistry registry;
  registry.register_detector(std::make_shared<OneIssueDetector>());
  auto first = std::make_shared<FixedStrategy>("first", 90, 10);
  auto none = std::make_shared<FixedStrategy>("none", 80, std::nullopt);
  auto high = std::make_shared<FixedStrategy>("high", 70, 45);
  auto tie = std::make_shared<FixedStrategy>("tie", 60, 45);
  // Strategies are registered out of priority order. Every one is asked once, the nullopt answer
  // is skipped, and the later tie at 45 does not replace "high".
  for (auto s : {tie, none, first, high}) registry.register_strategy(s);

  const sdk::Json payload = sdk::Json::object();
  // The session's third event: the gate opens.
  ingest::StepResults results =
      ingest::run_pipeline_cycle(app.state, ingest::StepInput{"p", "Setup", "agent-x", "", payload, false, false},
                                 sdk::AgentEvent::Started{"agent-x", "t", sdk::Timestamp::now()}, registry);
  for (auto s : {first, none, high, tie}) EXPECT_EQ(s->asked, 1) << s->name();
  ASSERT_EQ(results.detections.size(), 1u);
  // The detection's "priority" repeats the severity name.
  EXPECT_EQ(results.detections[0], json(R"({"category": "loop", "confidence": 0.5, "description": "issue of agent-x",
                                            "priority": "Error", "severity": "Error"})"));
  ASSERT_EQ(results.strategies.size(), 1u);
  EXPECT_EQ(results.strategies[0],
            json(R"({"strategy": "high", "detection": "loop", "priority": 45, "reasoning": "because high",
                     "intervention": "Nudge { message: \"high\", reason: \"r\" }"})"));
  EXPECT_EQ(results.interventions,
            std::vector<sdk::Json>{json(R"({"strategy": "high", "priority": 45,
                                            "action": "Nudge { message: \"high\", reason: \"r\" }"})")});
  with_session(app, "p", [](const SessionState& s) {
    // The direct step still books its hook name and one strategy outcome, but marks no category as
    // reported.
    EXPECT_EQ(s.hook_names.back(), "Setup");
    EXPECT_EQ(s.strategy_outcomes.size(), 1u);
    EXPECT_TRUE(s.reported_categories.empty());
  });
}

TEST(IngestBatchStep, ASessionGoneMeanwhileGetsNothingStored) {
  App app = app_without_plugins();
  harness::PluginRegistry registry;
  registry.register_detector(std::make_shared<OneIssueDetector>());
  const sdk::Json payload = json(R"({"model": "m"})");
  // "gone" is not in the store, so even a tool-use hook yields no detections and no health, and no
  // session is created.
  ingest::StepResults results = ingest::run_pipeline_cycle(
      app.state, ingest::StepInput{"gone", "PostToolUse", "a", "Read", payload, true, true},
      sdk::AgentEvent::Started{"a", "t", sdk::Timestamp::now()}, registry);
  EXPECT_TRUE(results.detections.empty());  // the gate stays closed
  EXPECT_FALSE(results.health);
  EXPECT_EQ(session_count(app), 0u);
}

// --- transcript route -------------------------------------------------------

TEST(IngestTranscriptRoute, FoldsTotalsIntoAnExistingSession) {
  // Totals fold only into a session that already exists, and the reply echoes the sessionId, or ""
  // when it is missing. Cache totals alone change nothing. Otherwise a TokenUsage event is
  // appended: its model is the first string in "models", or "unknown" when there is none.
  // "unknown" never becomes the session model, while a known model replaces the old one. Totals of
  // the wrong type count 0.
  struct Case {
    const char* name;
    const char* body;
    const char* reply_id;
    std::uint64_t input, output, cache_read, cache_write;
    std::optional<std::string> model;   // the session's model afterwards
    std::optional<std::string> event_model;  // the appended event's model; none: no event
    bool had_model = false;
  } cases[] = {
      {"unknown session", R"({"sessionId": "nobody", "totalInputTokens": 5})", "nobody", 0, 0, 0, 0, {}, {}},
      {"no session id", R"({"totalInputTokens": 5})", "", 0, 0, 0, 0, {}, {}},
      {"only cache totals", R"({"sessionId": "s", "totalCacheRead": 500, "totalCacheWrite": 500})", "s", 0, 0, 0, 0,
       {}, {}},
      {"totals and a model", R"({"sessionId": "s", "totalInputTokens": 100, "totalOutputTokens": 50,
         "totalCacheRead": 7, "totalCacheWrite": 9, "models": ["m1", "m2"]})",
       "s", 100, 50, 7, 9, "m1", "m1"},
      {"no models", R"({"sessionId": "s", "totalInputTokens": 1, "models": []})", "s", 1, 0, 0, 0, {}, "unknown"},
      {"first string names the model", R"({"sessionId": "s", "totalOutputTokens": 1, "models": [3, "m2"]})", "s", 0,
       1, 0, 0, "m2", "m2"},
      {"the model unknown is not kept", R"({"sessionId": "s", "totalOutputTokens": 1, "models": ["unknown"]})", "s",
       0, 1, 0, 0, {}, "unknown"},
      {"a known model is kept", R"({"sessionId": "s", "totalOutputTokens": 1, "models": ["new"]})", "s", 0, 1, 0, 0,
       "old", "new", true},
      {"badly typed totals count 0", R"({"sessionId": "s", "totalInputTokens": -5, "totalOutputTokens": 5.0,
         "totalCacheRead": "5"})",
       "s", 0, 0, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_without_plugins();
    post(app, kEventPath, envelope("s", "Setup"));
    // Gives the session a model before the transcript arrives, for the case that checks it is
    // replaced.
    if (c.had_model) app.state.session_store.write()->at("s").model_name = "old";
    HttpResponse r = post(app, kTranscriptPath, std::string(c.body));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"sessionId":")" + std::string(c.reply_id) + R"(","status":"ok","synced":true})");
    EXPECT_EQ(session_count(app), 1u);
    with_session(app, "s", [&](const SessionState& s) {
      EXPECT_EQ(s.total_input_tokens, c.input);
      EXPECT_EQ(s.total_output_tokens, c.output);
      EXPECT_EQ(s.total_cache_read, c.cache_read);
      EXPECT_EQ(s.total_cache_write, c.cache_write);
      EXPECT_EQ(s.model_name, c.model);
      // Transcript events leave event_count and the status unchanged.
      EXPECT_EQ(s.event_count, 1u);
      EXPECT_EQ(s.status, SessionStatus::Pending);
      if (!c.event_model) {
        EXPECT_EQ(s.events.size(), 1u);
        EXPECT_TRUE(s.hook_names.empty());
        return;
      }
      ASSERT_EQ(s.events.size(), 2u);
      const auto* usage = s.events.back().get_if<sdk::AgentEvent::TokenUsage>();
      ASSERT_NE(usage, nullptr);
      EXPECT_EQ(usage->agent_id, "s");
      EXPECT_EQ(usage->model, *c.event_model);
      EXPECT_EQ(usage->input, c.input);
      EXPECT_EQ(usage->output, c.output);
      EXPECT_EQ(usage->cache_read, c.cache_read);
      EXPECT_EQ(usage->cache_write, c.cache_write);
      EXPECT_EQ(s.hook_names, std::deque<std::string>{"Transcript"});
    });
  }
}

TEST(IngestTranscriptRoute, PostsAddUpAndTheRingStaysAtAThousand) {
  App app = app_without_plugins();
  post(app, kEventPath, envelope("s", "Setup"));
  // Subscribes under the write lock after seeding, so only the transcript broadcasts reach rx.
  EventBroadcastReceiver rx;
  {
    auto sessions = app.state.session_store.write();
    SessionState& s = sessions->at("s");
    // Together with Setup's event these fill the ring to 1000. Only the first seeded event has a
    // hook name.
    for (int i = 1; i < 1000; ++i) {
      sdk::AgentEvent delta = sdk::AgentEvent::OutputDelta{"a", "x", sdk::Timestamp::now()};
      if (i == 1) {
        store_event_with_hook(s, std::move(delta), "old");
      } else {
        store_event(s, std::move(delta));
      }
    }
    ASSERT_EQ(s.hook_names, (std::deque<std::string>{"old"}));
    rx = s.event_tx.subscribe();
  }
  const char* body = R"({"sessionId": "s", "totalInputTokens": 100, "totalOutputTokens": 50})";
  // Each post adds its totals (100 + 100, 50 + 50) and appends one TokenUsage, pushing out the
  // oldest event.
  post(app, kTranscriptPath, std::string(body));
  post(app, kTranscriptPath, std::string(body));
  with_session(app, "s", [](const SessionState& s) {
    EXPECT_EQ(s.total_input_tokens, 200u);
    EXPECT_EQ(s.total_output_tokens, 100u);
    EXPECT_EQ(s.events.size(), 1000u);
    EXPECT_TRUE(s.events.back().is<sdk::AgentEvent::TokenUsage>());
    EXPECT_EQ(s.hook_names, (std::deque<std::string>{"Transcript"}));
    EXPECT_EQ(s.event_count, 1u);
  });
  // Each post broadcasts its TokenUsage event once, so exactly two are waiting.
  for (int i = 0; i < 2; ++i) {
    BroadcastRecv got = rx.try_recv();
    ASSERT_EQ(got.kind, BroadcastRecv::Kind::Event);
    EXPECT_TRUE(got.event->is<sdk::AgentEvent::TokenUsage>());
  }
}

// --- status routes ----------------------------------------------------------

constexpr const char* kKnownKinds[] = {"aider",    "antigravity", "autogen", "claude-code", "cline", "copilot",
                                       "crewai",   "cursor",      "devin",   "langgraph",   "windsurf"};

// Returns the entry whose agent_type matches, or a null Json when none does.
sdk::Json agent_item(const sdk::Json& reply, std::string_view kind) {
  for (const sdk::Json& item : reply["agents"])
    if (item["agent_type"] == kind) return item;
  return nullptr;
}

// An empty store lists each known kind once as "not_detected", with no last_seen.
TEST(IngestStatusRoutes, EmptyStore) {
  App app = app_without_plugins();
  EXPECT_EQ(get(app, "/api/v1/ingest/status").body,
            R"({"activeSessions":0,"autoCreatedSessions":0,"message":"Waiting for agent activity...","status":"ok",)"
            R"("totalDetections":0,"totalEventsInRing":0,"totalInterventions":0,"totalObservations":0,"totalSessions":0})");
  sdk::Json agents = body_json(get(app, "/api/v1/agents/status"));
  EXPECT_EQ(agents["total_agent_types_detected"], 0);
  ASSERT_EQ(agents["agents"].size(), std::size(kKnownKinds));
  for (const char* kind : kKnownKinds)
    EXPECT_EQ(agent_item(agents, kind), sdk::Json({{"active_sessions", 0}, {"agent_type", kind}, {"last_seen", nullptr},
                                                   {"session_count", 0}, {"status", "not_detected"}}));
}

// Builds four sessions: "run" running, "done" completed, "prompted" pending, and "batch" of class
// solo. Only "run" is active. The ring holds 1 + 2 + 1 + 1 = 5 events, and only the batch step
// stores an observation.
TEST(IngestStatusRoutes, CountsOverTheStore) {
  App app = app_without_plugins();
  sdk::Json start = envelope("run", "SessionStart");
  start["flags"] = json(R"({"startsSession": true})");
  post(app, kEventPath, start);
  post(app, kEventPath, envelope("done", "SessionStart"));
  sdk::Json stop = envelope("done", "Stop");
  stop["flags"] = json(R"({"stopsSession": true})");
  post(app, kEventPath, stop);
  post(app, kEventPath, envelope("prompted", "UserPromptSubmit", json(R"({"prompt": "p"})")));
  post(app, kBatchPath, json(R"({"events": [{"sessionId": "batch"}]})"));
  {
    auto sessions = app.state.session_store.write();
    SessionState& s = sessions->at("done");
    s.detections.assign(100, sdk::Json::object());
    s.interventions.assign(7, sdk::Json::object());
  }

  EXPECT_EQ(get(app, "/api/v1/ingest/status").body,
            R"({"activeSessions":1,"autoCreatedSessions":2,"message":"1 agent(s) being monitored","status":"ok",)"
            R"("totalDetections":100,"totalEventsInRing":5,"totalInterventions":7,"totalObservations":1,"totalSessions":4})");

  sdk::Json agents = body_json(get(app, "/api/v1/agents/status"));
  // "solo" is not a known kind, so it is appended after the known list.
  EXPECT_EQ(agents["total_agent_types_detected"], 2);  // claude-code and solo
  EXPECT_EQ(agents["agents"].size(), std::size(kKnownKinds) + 1);
  const sdk::Json claude = agent_item(agents, "claude-code");
  EXPECT_EQ(claude["session_count"], 3);
  EXPECT_EQ(claude["active_sessions"], 1);
  EXPECT_EQ(claude["status"], "connected");
  EXPECT_EQ(agent_item(agents, "solo")["session_count"], 1);

  // last_seen: the completion time when there is one, else the creation time.
  App one = app_without_plugins();
  post(one, kEventPath, start);
  sdk::Timestamp created;
  with_session(one, "run", [&](const SessionState& s) { created = s.created_at; });
  // last_seen is formatted in RFC 3339 with a "+00:00" suffix instead of "Z".
  EXPECT_EQ(agent_item(body_json(get(one, "/api/v1/agents/status")), "claude-code")["last_seen"],
            sdk::to_rfc3339(created, sdk::UtcSuffix::PlusZero));
  sdk::Json end = envelope("run", "Stop");
  end["flags"] = json(R"({"stopsSession": true})");
  post(one, kEventPath, end);
  sdk::Timestamp completed;
  with_session(one, "run", [&](const SessionState& s) { completed = *s.completed_at; });
  const std::string last_seen =
      agent_item(body_json(get(one, "/api/v1/agents/status")), "claude-code")["last_seen"].get<std::string>();
  EXPECT_EQ(last_seen, sdk::to_rfc3339(completed, sdk::UtcSuffix::PlusZero));
  EXPECT_EQ(last_seen.substr(last_seen.size() - 6), "+00:00");
}

// Only running sessions are active; every other status counts as a session.
TEST(IngestStatusRoutes, OnlyRunningSessionsAreActive) {
  const std::pair<SessionStatus, std::uint64_t> cases[] = {
      {SessionStatus::Pending, 0},   {SessionStatus::Running, 1}, {SessionStatus::Paused, 0},
      {SessionStatus::Completed, 0}, {SessionStatus::Failed, 0},  {SessionStatus::Cancelled, 0},
  };
  for (const auto& [status, active] : cases) {
    SCOPED_TRACE(static_cast<int>(status));
    App app = app_without_plugins();
    {
      // Inserted straight into the store, so only the set status differs between cases.
      SessionState s("s", "t", "cursor", "cursor");
      s.status = status;
      app.state.session_store.write()->try_emplace("s", std::move(s));
    }
    const sdk::Json ingest = body_json(get(app, "/api/v1/ingest/status"));
    EXPECT_EQ(ingest["totalSessions"], 1);
    EXPECT_EQ(ingest["activeSessions"], active);
    // The message depends only on the number of running sessions.
    EXPECT_EQ(ingest["message"], active ? "1 agent(s) being monitored" : "Waiting for agent activity...");
    const sdk::Json cursor = agent_item(body_json(get(app, "/api/v1/agents/status")), "cursor");
    EXPECT_EQ(cursor["session_count"], 1);
    EXPECT_EQ(cursor["active_sessions"], active);
    EXPECT_EQ(cursor["status"], "connected");
  }
}

}  // namespace
}  // namespace zevra::server
