// The last section of an ingest step (status, stop reason, model, tokens,
// task, counters, prompts) and the session writer's caps.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ingest_test_support.hpp"
#include "routes/ingest/bookkeeping.hpp"
#include "routes/ingest/token_estimate.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {
namespace {

using testing_support::json;

SessionState fresh(std::string task = std::string(kLiveSessionTask)) {
  return SessionState("s1", std::move(task), "claude-code", "claude-code");
}

struct BookCase {
  const char* name;
  BookkeepingRules rules;
  const char* hook;
  const char* tool;
  const char* payload;
  bool starts;
  bool stops;
  std::function<void(SessionState&)> setup;
  std::function<void(const SessionState& before, const SessionState& after)> check;
};

void run_cases(const std::vector<BookCase>& cases) {
  for (const BookCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionState before = fresh();
    if (c.setup) c.setup(before);
    SessionState after = fresh();
    if (c.setup) c.setup(after);
    const sdk::Json payload = json(c.payload);
    apply_bookkeeping(after, BookkeepingInput{c.hook, c.tool, payload, c.starts, c.stops}, c.rules);
    c.check(before, after);
  }
}

constexpr auto kEvent = BookkeepingRules::EventRoute;
constexpr auto kBatch = BookkeepingRules::BatchRoute;

TEST(IngestBookkeeping, StopsAndFailures) {
  const sdk::Timestamp start = sdk::Timestamp::now();
  run_cases({
      {"stop with a reason and no tokens: the estimate fills the totals and the reason says so", kEvent, "Stop", "",
       R"({"stop_reason": "T"})", false, true,
       [](SessionState& s) {
         s.event_count = 12;
         s.tool_counts = {{"Read", 3}, {"Bash", 2}};
       },
       [&](const SessionState& before, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Completed);
         ASSERT_TRUE(s.completed_at);
         EXPECT_GE(*s.completed_at, start);
         EXPECT_EQ(s.stop_reason, "T (tokens estimated from 12 events, 5 tool calls)");
         const TokenEstimate estimate = estimate_tokens(before);
         EXPECT_EQ(s.total_input_tokens, estimate.input);
         EXPECT_EQ(s.total_output_tokens, estimate.output);
       }},
      {"stop with tokens already counted: the hook-name text, no estimate", kEvent, "Stop", "", "{}", false, true,
       [](SessionState& s) { s.total_input_tokens = 10; },
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.stop_reason, "Session ended via Stop");
         EXPECT_EQ(s.total_input_tokens, 10u);
         EXPECT_EQ(s.total_output_tokens, 0u);
       }},
      {"a present stop_reason that is no string wins over reason", kEvent, "SessionEnd", "",
       R"({"stop_reason": null, "reason": "r"})", false, true, [](SessionState& s) { s.total_output_tokens = 1; },
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.stop_reason, "Session ended via SessionEnd"); }},
      {"reason is read when stop_reason is absent", kEvent, "SessionEnd", "", R"({"reason": "prompt_input_exit"})",
       false, true, [](SessionState& s) { s.total_output_tokens = 1; },
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.stop_reason, "prompt_input_exit"); }},
      {"StopFailure with an error text", kEvent, "StopFailure", "", R"({"error": "E"})", false, false, nullptr,
       [&](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Failed);
         ASSERT_TRUE(s.completed_at);
         EXPECT_EQ(s.stop_reason, "Failed: E");
       }},
      {"StopFailure without an error text clears the stop reason", kEvent, "StopFailure", "", R"({"error": 5})",
       false, false, [](SessionState& s) { s.stop_reason = "earlier"; },
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Failed);
         EXPECT_FALSE(s.stop_reason);
       }},
      {"a stop flag on StopFailure ends failed with the failure's reason", kEvent, "StopFailure", "",
       R"({"error": "E"})", false, true, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Failed);
         EXPECT_EQ(s.stop_reason, "Failed: E");
       }},
      {"the starts flag moves pending to running", kEvent, "SessionStart", "", "{}", true, false, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Running); }},
      {"the starts flag leaves a completed session completed", kEvent, "SessionStart", "", "{}", true, false,
       [](SessionState& s) { s.status = SessionStatus::Completed; },
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Completed); }},
      {"batch rules: a stop sets status and time only", kBatch, "Stop", "", R"({"stop_reason": "T"})", false, true,
       nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Completed);
         EXPECT_TRUE(s.completed_at);
         EXPECT_FALSE(s.stop_reason);
         EXPECT_FALSE(s.model_name);
         EXPECT_EQ(s.total_input_tokens, 0u);
         EXPECT_EQ(s.total_output_tokens, 0u);
       }},
      {"batch rules: StopFailure keeps the stop reason", kBatch, "StopFailure", "", R"({"error": "E"})", false, false,
       [](SessionState& s) { s.stop_reason = "kept"; },
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.status, SessionStatus::Failed);
         EXPECT_TRUE(s.completed_at);
         EXPECT_EQ(s.stop_reason, "kept");
       }},
  });
}

TEST(IngestBookkeeping, ModelFromEnvironmentOnlyAtAnEventRouteStopWithoutModel) {
  ::setenv("CLAUDE_MODEL", "model-from-env", 1);
  run_cases({
      {"missing model is read from the environment", kEvent, "Stop", "", "{}", false, true, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.model_name, "model-from-env"); }},
      {"a model already known is kept", kEvent, "Stop", "", "{}", false, true,
       [](SessionState& s) { s.model_name = "mine"; },
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.model_name, "mine"); }},
      {"the batch rules never read it", kBatch, "Stop", "", "{}", false, true, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_FALSE(s.model_name); }},
  });
  ::unsetenv("CLAUDE_MODEL");
}

TEST(IngestBookkeeping, HookNameRules) {
  run_cases({
      {"PostToolUse counts the envelope's tool", kEvent, "PostToolUse", "Bash",
       R"({"tool_name": "Other", "is_error": true, "duration_ms": 12, "usage": {"input_tokens": 5, "output_tokens": 7}})",
       false, false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"Bash", 1}}));
         EXPECT_EQ(s.tool_errors, (std::map<std::string, std::uint64_t>{{"Bash", 1}}));
         EXPECT_EQ(s.total_tool_duration_ms, 12u);
         EXPECT_EQ(s.total_input_tokens, 5u);
         EXPECT_EQ(s.total_output_tokens, 7u);
       }},
      {"PostToolUse without tool name falls back to the payload's, then to unknown", kEvent, "PostToolUse", "",
       R"({"is_error": "true", "duration_ms": 12.5, "usage": {"input_tokens": -1}})", false, false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"unknown", 1}}));
         EXPECT_TRUE(s.tool_errors.empty());
         EXPECT_EQ(s.total_tool_duration_ms, 0u);
         EXPECT_EQ(s.total_input_tokens, 0u);
       }},
      {"an empty payload tool_name still counts as a name", kEvent, "PostToolUse", "", R"({"tool_name": ""})", false,
       false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"", 1}}));
       }},
      {"batch rules ignore the envelope's tool name", kBatch, "PostToolUse", "Bash", "{}", false, false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"unknown", 1}}));
       }},
      {"PostToolUseFailure counts an error and a call", kEvent, "PostToolUseFailure", "Read", "{}", false, false,
       [](SessionState& s) { s.tool_counts["Read"] = 2; },
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.tool_counts.at("Read"), 3u);
         EXPECT_EQ(s.tool_errors.at("Read"), 1u);
       }},
      {"PreCompact with an integer ratio", kEvent, "PreCompact", "", R"({"context_ratio": 1})", false, false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.context_pressure_history, std::vector<double>{1.0});
       }},
      {"PreCompact with a text ratio appends nothing", kEvent, "PreCompact", "", R"({"context_ratio": "0.9"})", false,
       false, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_TRUE(s.context_pressure_history.empty()); }},
      {"SessionStart takes a real model", kEvent, "SessionStart", "", R"({"model": "m"})", false, false, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.model_name, "m"); }},
      {"SessionStart with model unknown leaves it absent", kEvent, "SessionStart", "", R"({"model": "unknown"})",
       false, false, nullptr, [](const SessionState&, const SessionState& s) { EXPECT_FALSE(s.model_name); }},
      {"SessionStart keeps a model already known", kBatch, "SessionStart", "", R"({"model": "m"})", false, false,
       [](SessionState& s) { s.model_name = "first"; },
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.model_name, "first"); }},
      {"SubagentStart counts", kEvent, "SubagentStart", "", "{}", false, false, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_EQ(s.subagent_count, 1u); }},
      {"UserPromptSubmit with an empty prompt counts but keeps no prompt", kEvent, "UserPromptSubmit", "",
       R"({"prompt": ""})", false, false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.user_prompt_count, 1u);
         EXPECT_TRUE(s.prompt_history.empty());
         EXPECT_EQ(s.task, kLiveSessionTask);
       }},
      {"a prompt on any hook replaces the placeholder task", kEvent, "PreToolUse", "", R"({"prompt": "do it"})", false,
       false, nullptr,
       [](const SessionState&, const SessionState& s) {
         EXPECT_EQ(s.task, "do it");
         EXPECT_TRUE(s.prompt_history.empty());
       }},
      {"hook names are compared exactly", kEvent, "posttooluse", "Bash", "{}", false, false, nullptr,
       [](const SessionState&, const SessionState& s) { EXPECT_TRUE(s.tool_counts.empty()); }},
  });
}

TEST(IngestBookkeeping, OnlyThePlaceholderTaskIsReplaced) {
  for (const char* task : {"", "(batch)", "my task"}) {
    SessionState s = fresh(task);
    const sdk::Json payload = json(R"({"prompt": "p"})");
    apply_bookkeeping(s, BookkeepingInput{"UserPromptSubmit", "", payload, false, false}, kEvent);
    EXPECT_EQ(s.task, task);
    EXPECT_EQ(s.prompt_history, std::vector<std::string>{"p"});
  }
}

TEST(IngestBookkeeping, PromptHistoryKeepsTheNewestFifty) {
  SessionState s = fresh();
  for (int i = 0; i < 51; ++i) {
    const sdk::Json payload = sdk::Json{{"prompt", "p" + std::to_string(i)}};
    apply_bookkeeping(s, BookkeepingInput{"UserPromptSubmit", "", payload, false, false}, kEvent);
  }
  ASSERT_EQ(s.prompt_history.size(), 50u);
  EXPECT_EQ(s.prompt_history.front(), "p1");
  EXPECT_EQ(s.prompt_history.back(), "p50");
  EXPECT_EQ(s.user_prompt_count, 51u);
  EXPECT_EQ(s.task, "p0");
}

// --- the session writer -------------------------------------------------

sdk::AgentEvent output(int i) {
  return sdk::AgentEvent::OutputDelta{"a", std::to_string(i), sdk::Timestamp::from_unix_millis(i + 1)};
}

std::string text_of(const sdk::AgentEvent& e) { return e.get_if<sdk::AgentEvent::OutputDelta>()->text; }

TEST(SessionWriter, EventRingKeepsTheNewestThousandAndSendsEachEvent) {
  SessionState s = fresh();
  EventBroadcastReceiver rx = s.event_tx.subscribe();
  for (int i = 0; i < 1001; ++i) store_event(s, output(i));
  ASSERT_EQ(s.events.size(), kEventRingLimit);
  EXPECT_EQ(text_of(s.events.front()), "1");
  EXPECT_EQ(text_of(s.events.back()), "1000");
  EXPECT_TRUE(s.hook_names.empty());
  // The listener sees the events in stored order (the channel keeps 256 and
  // reports the rest as lagged).
  BroadcastRecv first = rx.try_recv();
  ASSERT_EQ(first.kind, BroadcastRecv::Kind::Lagged);
  EXPECT_EQ(first.skipped, 1001u - SessionState::kEventBroadcastCapacity);
  BroadcastRecv next = rx.try_recv();
  ASSERT_EQ(next.kind, BroadcastRecv::Kind::Event);
  EXPECT_EQ(text_of(*next.event), std::to_string(1001 - SessionState::kEventBroadcastCapacity));
}

TEST(SessionWriter, NamedEventsDropTheOldestNameWithTheOldestEvent) {
  SessionState s = fresh();
  // Events of the event route carry no name, so the names lag the ring.
  for (int i = 0; i < 10; ++i) store_event(s, output(i));
  for (int i = 10; i < 1000; ++i) store_event_with_hook(s, output(i), "h" + std::to_string(i));
  ASSERT_EQ(s.events.size(), 1000u);
  ASSERT_EQ(s.hook_names.size(), 990u);
  store_event_with_hook(s, output(1000), "Transcript");
  EXPECT_EQ(s.events.size(), 1000u);
  EXPECT_EQ(text_of(s.events.front()), "1");
  ASSERT_EQ(s.hook_names.size(), 990u);
  EXPECT_EQ(s.hook_names.front(), "h11");
  EXPECT_EQ(s.hook_names.back(), "Transcript");
}

TEST(SessionWriter, ObservationLimitIsCheckedAfterEachAppend) {
  struct Case {
    std::size_t before, added, limit, expected;
  } cases[] = {{199, 3, kEventRouteObservationLimit, 200}, {200, 1, kEventRouteObservationLimit, 200},
               {498, 4, kBatchRouteObservationLimit, 500}, {10, 5, kEventRouteObservationLimit, 15}};
  for (const Case& c : cases) {
    SessionState s = fresh();
    for (std::size_t i = 0; i < c.before; ++i) append_observation(s, sdk::Json{{"n", i}}, c.limit);
    for (std::size_t i = 0; i < c.added; ++i) append_observation(s, sdk::Json{{"n", c.before + i}}, c.limit);
    ASSERT_EQ(s.observations.size(), c.expected);
    EXPECT_EQ(s.observations.back(), (sdk::Json{{"n", c.before + c.added - 1}}));
    EXPECT_EQ(s.observations.front(), (sdk::Json{{"n", c.before + c.added - c.expected}}));
  }
}

TEST(SessionWriter, ResultListsLoseOneOldestEntryPerStep) {
  auto items = [](std::size_t n, const char* category) {
    std::vector<sdk::Json> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(sdk::Json{{"category", category}, {"n", i}});
    return v;
  };
  SessionState s = fresh();
  const auto hundred = items(100, "x");
  record_findings(s, {hundred, hundred, hundred}, false);
  EXPECT_EQ(s.detections.size(), 100u);
  const auto five = items(5, "y");
  record_findings(s, {five, {}, five}, false);
  EXPECT_EQ(s.detections.size(), 104u);
  EXPECT_EQ(s.strategy_outcomes.size(), 100u);
  EXPECT_EQ(s.interventions.size(), 104u);
  record_findings(s, {}, false);
  EXPECT_EQ(s.detections.size(), 103u);
  EXPECT_EQ(s.interventions.size(), 103u);
  EXPECT_TRUE(s.reported_categories.empty());
}

TEST(SessionWriter, BulkFindingsStopAtTheCeiling) {
  // Steps that each record far more than one entry used to grow the lists
  // without bound: only one oldest entry goes per step.
  SessionState s = fresh();
  std::vector<sdk::Json> bulk;
  for (int i = 0; i < 300; ++i) bulk.push_back(sdk::Json{{"category", "stale_context"}, {"n", i}});
  for (int step = 0; step < 10; ++step) record_findings(s, {bulk, bulk, bulk}, false);
  EXPECT_EQ(s.detections.size(), kResultListCeiling);
  EXPECT_EQ(s.strategy_outcomes.size(), kResultListCeiling);
  EXPECT_EQ(s.interventions.size(), kResultListCeiling);
  EXPECT_EQ(s.detections.back(), bulk.back());  // the newest are kept
  record_findings(s, {}, false);
  EXPECT_EQ(s.detections.size(), kResultListCeiling - 1);  // and the per-step trim still applies
}

TEST(SessionWriter, RecordedFindingsMarkCategoriesAndLoopTools) {
  SessionState s = fresh();
  const std::vector<sdk::Json> detections = {
      json(R"({"category": "loop", "description": "Loop detected: 'Read' called 4 times"})"),
      json(R"({"category": "loop", "description": "only one ' quote"})"),
      json(R"({"category": "loop", "description": "''"})"),
      json(R"({"category": "stale_context", "description": "'x' y"})"),
      json(R"({"category": 5, "description": "'z'"})"),
  };
  record_findings(s, {detections, {}, {}}, false);
  EXPECT_TRUE(s.reported_categories.empty());
  record_findings(s, {detections, {}, {}}, true);
  EXPECT_EQ(s.reported_categories, (std::set<std::string>{"loop", "stale_context"}));
  EXPECT_EQ(s.reported_loop_tools, (std::set<std::string>{"Read", ""}));
}

}  // namespace
}  // namespace zevra::server::ingest
