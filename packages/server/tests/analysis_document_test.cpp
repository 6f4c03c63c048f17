// The analysis document: its keys, duration, verdicts, stop analysis,
// recommendations and prompt entries.

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis_document.hpp"
#include "analysis_fixtures.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

// A prompt history as the session writer keeps it.
WriterOwnedList<std::vector<std::string>> prompts(std::initializer_list<const char*> texts) {
  // append_prompt is applied to a throwaway session record, so the history has exactly the shape
  // the writer stores.
  SessionState record("p", "", "", "");
  for (const char* text : texts) append_prompt(record, text);
  return record.prompt_history;
}

// A session just created at time 0, with no events, figures or health, which is the baseline that
// each test changes.
SessionSnapshot fresh(std::string id = "s-1") {
  SessionSnapshot s;
  s.id = std::move(id);
  s.task = "(live agent session)";
  s.agent_type = "claude_code";
  s.preset = "claude-code";
  s.created_at = at(0);
  return s;
}

sdk::HealthScore health(double overall) {
  sdk::HealthScore h;
  h.agent_id = "root";
  h.overall = overall;
  return h;
}

TEST(AnalysisDocument, NewSession) {
  // Now is 75.9 s after creation; with no completion time, the duration runs to now.
  const Json d = build_analysis(fresh(), at(75, 900000000));
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.items()) keys.push_back(k);
  // The keys come out sorted, and the document always has these 29 of them, which
  // TextIsWhatTheWriterWouldWrite counts again.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "agent_type", "context_analysis", "detection_details", "detector_report", "duration_display",
                      "duration_secs", "event_count", "event_log", "health_score", "health_verdict", "hook_trace",
                      "intervention_details", "model", "model_family", "observation_details", "preset",
                      "prompt_history", "prompt_instances", "recommendations", "session_id", "session_summary",
                      "status", "stop_analysis", "stop_reason", "strategy_details", "task", "token_analysis",
                      "tool_instances", "tool_summary"}));
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["duration_secs"], 75);
  // 75 s is shown as minutes and seconds.
  EXPECT_EQ(d["duration_display"], "1m 15s");
  EXPECT_TRUE(d["model"].is_null());
  // With no model name, the family falls back to a default and says so.
  EXPECT_EQ(d["model_family"], "unknown (using default)");
  EXPECT_TRUE(d["stop_reason"].is_null());
  EXPECT_EQ(d["stop_analysis"], "Status: Pending");
  EXPECT_TRUE(d["health_score"].is_null());
  // With no health score, the verdict is a fixed text and not a threshold result.
  EXPECT_EQ(d["health_verdict"], "No health data yet");
  for (const char* k : {"event_log", "hook_trace", "tool_instances", "prompt_instances", "prompt_history",
                        "observation_details", "detection_details", "intervention_details", "strategy_details",
                        "recommendations"})
    EXPECT_EQ(text_of(d[k]), "[]") << k;
  EXPECT_EQ(d["event_count"], 0);
  // Empty stored lists still give a full detector report, with every total at zero.
  EXPECT_EQ(text_of(d["detector_report"]),
            R"({"by_category":[],"interventions":[],"strategies":[],"total_detections":0,"total_interventions":0,"total_strategies":0})");
  EXPECT_EQ(d["session_id"], "s-1");
}

TEST(AnalysisDocument, DurationCutsTowardZero) {
  SessionSnapshot s = fresh();
  s.created_at = at(10, 500000000);
  // Whole seconds are cut toward zero, not floored: 1.499999999 s gives 1, and -4.5 s gives -4 - 1
  // = -5 only because the end is at 5.5 s against a 10.5 s start. Past an hour, the display shows
  // hours and minutes and drops the seconds.
  const std::tuple<sdk::Timestamp, std::int64_t, const char*> rows[] = {
      {at(11, 999999999), 1, "1s"},
      {at(9), -1, "-1s"},  // -1.5 s
      {at(5, 500000000), -5, "-5s"},
      {at(3671, 500000000), 3661, "1h 1m"},
  };
  for (const auto& [end, secs, text] : rows) {
    s.completed_at = end;
    const Json d = build_analysis(s, at(100000));  // the completion time wins over now
    EXPECT_EQ(d["duration_secs"], secs);
    EXPECT_EQ(d["duration_display"], text);
  }
}

TEST(AnalysisDocument, StopAnalysis) {
  const std::optional<std::string> none;
  // A reason is shown only for Completed and Failed. Running shows "Still running" only when there
  // is no reason. Every other pairing falls back to "Status: " and the status name.
  const std::tuple<std::optional<std::string>, SessionStatus, const char*> rows[] = {
      {"Session ended via Stop", SessionStatus::Completed, "✅ Completed: Session ended via Stop"},
      {none, SessionStatus::Completed, "Status: Completed"},
      {"Failed: tool crashed", SessionStatus::Failed, "❌ Failed: Failed: tool crashed"},
      {none, SessionStatus::Running, "🟢 Still running"},
      {"Session ended via Stop", SessionStatus::Running, "Status: Running"},
      {none, SessionStatus::Paused, "Status: Paused"},
      {none, SessionStatus::Cancelled, "Status: Cancelled"},
      {none, SessionStatus::Failed, "Status: Failed"},
  };
  for (const auto& [reason, status, text] : rows) EXPECT_EQ(stop_analysis(reason, status), text);
}

TEST(AnalysisDocument, HealthVerdictThresholdsAreStrict) {
  // Each verdict needs strictly more than its bound: 0.8 is Moderate and not Healthy, 0.6 is
  // Degraded, and 0.4 and below are Critical.
  const std::pair<double, const char*> rows[] = {
      {0.81, "Healthy — agent performing well across all dimensions"},
      {0.8, "Moderate — some dimensions need attention"},
      {0.6, "Degraded — multiple issues detected"},
      {0.4, "Critical — agent requires immediate intervention"},
      {0.0, "Critical — agent requires immediate intervention"},
  };
  for (const auto& [overall, text] : rows) EXPECT_EQ(health_verdict(health(overall)), text) << overall;

  SessionSnapshot s = fresh();
  s.health_score = health(0.9);
  const Json d = build_analysis(s, at(0));
  // The document holds the score as its own serialized form.
  EXPECT_EQ(d["health_score"], s.health_score->serialize());
}

TEST(AnalysisDocument, RecommendationLimits) {
  const char* cache = "Low cache hit rate — enable prompt caching to reduce costs";
  const char* errors = "High tool error rate — review tool definitions and error handling";
  const char* pressure = "Context pressure consistently high — compact more aggressively";
  const char* subagents = "High subagent spawn count — consider consolidating tasks";
  const char* quiet = "No issues detected across many events — agent is running well";
  struct Case {
    const char* name;
    void (*setup)(SessionSnapshot&);
    std::vector<std::string> texts;
  };
  // The bounds the cases pin down are these. Cache needs more than 1000 input tokens and is
  // silenced by 201 cache reads in 1001. The error rate triggers at 2 in 10 but not at 1 in 10,
  // and errors with no counted calls always trigger. Pressure triggers at 0.8 but not at 0.75.
  // Subagents trigger above 5. The quiet note needs more than 100 events and no detection.
  const Case cases[] = {
      {"1000 tokens", [](SessionSnapshot& s) { s.total_input_tokens = 1000; }, {}},
      {"1001 tokens", [](SessionSnapshot& s) { s.total_input_tokens = 1001; }, {cache}},
      {"1001 tokens, 20% cache", [](SessionSnapshot& s) { s.total_input_tokens = 1001; s.total_cache_read = 201; }, {}},
      {"1 error in 10", [](SessionSnapshot& s) { s.tool_counts = {{"A", 10}}; s.tool_errors = {{"A", 1}}; }, {}},
      {"2 errors in 10", [](SessionSnapshot& s) { s.tool_counts = {{"A", 10}}; s.tool_errors = {{"A", 2}}; }, {errors}},
      {"1 error no calls", [](SessionSnapshot& s) { s.tool_errors = {{"A", 1}}; }, {errors}},
      {"pressure 0.75", [](SessionSnapshot& s) { s.context_pressure_history = {0.75}; }, {}},
      {"pressure 0.8", [](SessionSnapshot& s) { s.context_pressure_history = {0.8}; }, {pressure}},
      {"5 subagents", [](SessionSnapshot& s) { s.subagent_count = 5; }, {}},
      {"6 subagents", [](SessionSnapshot& s) { s.subagent_count = 6; }, {subagents}},
      {"100 events", [](SessionSnapshot& s) { s.event_count = 100; }, {}},
      {"101 events", [](SessionSnapshot& s) { s.event_count = 101; }, {quiet}},
      {"101 events, a detection", [](SessionSnapshot& s) { s.event_count = 101; s.detections = {Json::object()}; }, {}},
      {"all five",
       [](SessionSnapshot& s) {
         // Every trigger at once shows the fixed order of the five texts.
         s.total_input_tokens = 5000;
         s.tool_errors = {{"A", 1}};
         s.context_pressure_history = {0.9};
         s.subagent_count = 9;
         s.event_count = 500;
       },
       {cache, errors, pressure, subagents, quiet}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSnapshot s = fresh();
    c.setup(s);
    // The standalone function and the document must agree for each case.
    EXPECT_EQ(recommendations(s, session_figures(s)), c.texts);
    EXPECT_EQ(build_analysis(s, at(0))["recommendations"], Json(c.texts));
  }
}

TEST(AnalysisDocument, PromptEntriesAndEventCount) {
  SessionSnapshot s = fresh();
  // Length counts bytes ("é" is 2), estimated tokens round up a quarter of the length (10 gives
  // 3), and the index starts at 1.
  s.prompt_history = prompts({"0123456789", "", "é"});
  // The tool-call message and the "[Notification]" output get no event-log entry. The user prompt
  // and the Notification still appear in the hook trace.
  s.events = {said("user", "0123456789"), output("[Notification] x"), output("visible"), said_tool_call("user")};
  s.model_name = "gpt-4o";
  const Json d = build_analysis(s, at(0));
  EXPECT_EQ(text_of(d["prompt_history"]),
            R"([{"estimated_tokens":3,"index":1,"length":10,"text":"0123456789"},{"estimated_tokens":0,"index":2,"length":0,"text":""},{"estimated_tokens":1,"index":3,"length":2,"text":"é"}])");
  // Four stored events, two of them without an event-log entry.
  EXPECT_EQ(d["event_count"], 2);
  EXPECT_EQ(d["event_log"].size(), 2u);
  EXPECT_EQ(d["hook_trace"].size(), 2u);  // UserPromptSubmit and Notification
  EXPECT_EQ(d["prompt_instances"].size(), 1u);
  EXPECT_EQ(d["model"], "gpt-4o");
  // The family is derived from the model name.
  EXPECT_EQ(d["model_family"], "GPT-4o");
}

TEST(AnalysisDocument, StoredListsAreCopiedWhole) {
  SessionSnapshot s = fresh();
  s.detections = {Json{{"category", "loop"}, {"severity", "Error"}}};
  s.interventions = {Json{{"strategy", "nudge"}}};
  s.strategy_outcomes = {Json{{"strategy", "nudge"}, {"detection", "loop"}}};
  s.observations = {Json{{"dimension", "comm"}, {"message_count", 2}}};
  const Json d = build_analysis(s, at(0));
  EXPECT_EQ(d["detection_details"], Json(s.detections));
  EXPECT_EQ(d["intervention_details"], Json(s.interventions));
  EXPECT_EQ(d["strategy_details"], Json(s.strategy_outcomes));
  // An observation keeps its fields and gains a description built from its dimension and figures.
  EXPECT_EQ(d["observation_details"][0]["description"], "Communication: 2 agent messages");
  EXPECT_EQ(d["detector_report"]["by_category"][0]["severity"], "Error");
}

// The document is written straight as text: every object in it must come out
// exactly as the system's writer would write its value (keys sorted, numbers
// by the number rule), for every kind of event and item.
TEST(AnalysisDocument, TextIsWhatTheWriterWouldWrite) {
  // The quote and newline in the id check that the written text escapes strings.
  SessionSnapshot s = fresh("id \"quoted\"\n");
  // One event of every kind, with nanosecond, microsecond and millisecond times, unsorted object
  // keys and an infinite ratio.
  s.events = {
      started("t\u00e9", at(1, 1)),
      completed("done", at(2, 1000)),
      failed("err", at(3, 1000000)),
      AgentEvent::Forked{"root", "kid", "sub", at(4)},
      AgentEvent::ThinkingStart{"root", at(5)},
      AgentEvent::ThinkingDelta{"root", "hmm", at(5)},
      AgentEvent::ThinkingEnd{"root", at(5)},
      tool_start("Bash", {{"command", "ls"}, {"z", {1.5, nullptr, {{"b", 1}, {"a", 2}}}}}),
      tool_end("Bash", std::string(600, 'x'), true, 12),
      AgentEvent::ToolCallCached{"root", "Read", at(6)},
      said("user", "prompt"),
      said("agent", "reply"),
      said_tool_call("user"),
      AgentEvent::MessageReceived{"a", "b", {sdk::MessageContent::Text{"hi"}}, at(7)},
      AgentEvent::MessageReceived{"a", "b", {sdk::MessageContent::Structured{Json(1)}}, at(7)},
      tokens(10, 20),
      pressure(0.5),
      pressure(std::numeric_limits<double>::infinity()),
      AgentEvent::StateTransition{"root", "a", "b", "c", at(8)},
      output("text"),
      output("[Hook] x"),
      AgentEvent::OutputComplete{"root", "all", at(9)},
  };
  s.hook_names = {"weird \u0001 name"};
  s.prompt_history = prompts({"prompt"});
  // Tiny and huge doubles, plus items that are not objects, exercise the number rule and the
  // non-object paths.
  s.observations = {Json{{"dimension", "cost"}, {"total_cost", 1e-7}, {"cost_per_turn", 1e300}}, Json(4)};
  s.detections = {Json{{"category", "loop"}, {"severity", "Error"}, {"confidence", 1}}, Json("odd")};
  s.interventions = {Json{{"z", 1}, {"a", 2}}};
  s.strategy_outcomes = {Json::array({1, 2})};
  s.tool_counts = {{"Bash", 1}};
  s.tool_errors = {{"Bash", 1}};
  s.context_pressure_history = {0.3};
  s.model_name = "o3";
  s.stop_reason = "Failed: x";
  s.status = SessionStatus::Failed;
  s.health_score = health(0.5);
  // The first pass has a single hook name for many events, and the second has one name for each
  // event, so both hook-trace paths are written.
  for (const bool named : {false, true}) {
    if (named) s.hook_names.assign(s.events.size(), "PostToolUse");
    std::string text;
    write_analysis(text, s, at(0));
    const std::optional<Json> value = sdk::parse_json(text);
    ASSERT_TRUE(value) << text;
    // Parsing the text and writing it again must give the same bytes, which proves the text is
    // canonical.
    EXPECT_EQ(sdk::to_json_text(*value), text);
    EXPECT_EQ(value->size(), 29u);
  }
}

TEST(AnalysisDocument, NotFound) {
  // The not-found body names the id it was asked for.
  EXPECT_EQ(text_of(session_not_found("Nope")), R"({"error":"session not found","id":"Nope"})");
}

}  // namespace
}  // namespace zevra::server::sessions
