#include "routes/ingest/builtin_checks.hpp"

#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "session/session_state.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {
namespace {

using sdk::AgentEvent;
using sdk::Json;

const std::string kLoopLong =
    " \u2014 agent may be stuck retrying the same action. Check if the tool result is being ignored or the agent is "
    "falling into a repetitive pattern.";
const std::string kLoopShort = " \u2014 agent may be stuck retrying the same action.";

SessionState session() { return SessionState("s-1", "task", "claude-code", "claude-code"); }

/// Stores the events in the ring, oldest first, as the loader does.
void fill(SessionState& s, std::initializer_list<AgentEvent> events) {
  for (const AgentEvent& e : events) push_event(s, e);
}

sdk::Timestamp at(int i) { return sdk::Timestamp{1700000000 + i, 0}; }

AgentEvent start(const std::string& tool, int i = 0) {
  return AgentEvent::ToolCallStart{"a", tool, Json::object(), at(i)};
}
AgentEvent end(const std::string& tool, std::string content = "ok", int i = 0) {
  return AgentEvent::ToolCallEnd{"a", tool, sdk::ToolResult{std::move(content), false, 1, 0}, at(i)};
}
AgentEvent message(int i = 0) {
  return AgentEvent::MessageSent{"user", {"a"}, sdk::MessageContent{sdk::MessageContent::Text{"hi"}}, at(i)};
}

std::vector<std::string> descriptions(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const Json& item : items) out.push_back(item.at("description").get<std::string>());
  return out;
}

TEST(IngestBuiltinChecks, EmptySessionFindsNothing) {
  const SessionState s = session();
  const BuiltinFindings f = detect_from_events(s);
  EXPECT_TRUE(f.detections.empty());
  EXPECT_TRUE(f.strategies.empty());
  EXPECT_TRUE(f.interventions.empty());
  EXPECT_FALSE(f.secret_scan_mark.has_value());
}

TEST(IngestBuiltinChecks, LoopRuns) {
  struct Row {
    std::string name;
    std::vector<AgentEvent> ring;
    std::set<std::string> reported;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"run followed by another event",
       {start("Read"), end("Read"), start("Read"), end("Read"), message()},
       {},
       {"Loop detected: 'Read' called 4 times consecutively (events #1-#4)" + kLoopLong}},
      {"run at the end of the ring",
       {start("Read"), end("Read"), start("Read"), end("Read")},
       {},
       {"Loop detected: 'Read' called 4 times consecutively (events #1-#4)" + kLoopShort}},
      {"three events", {message(), start("Read"), end("Read"), start("Read"), message()}, {}, {}},
      {"empty tool name", {start(""), end(""), start(""), end("")}, {}, {}},
      {"names compared exactly", {start("Read"), end("read"), start("Read"), end("Read")}, {}, {}},
      {"reported tool stays silent, another is reported",
       {start("Read"), end("Read"), start("Read"), end("Read"), start("Bash"), end("Bash"), start("Bash"), end("Bash"),
        start("Bash")},
       {"Read"},
       {"Loop detected: 'Bash' called 5 times consecutively (events #5-#9)" + kLoopShort}},
      {"two runs of one tool, each reported",
       {message(), start("Grep"), end("Grep"), start("Grep"), end("Grep"), message(), start("Grep"), end("Grep"),
        start("Grep"), end("Grep"), start("Grep")},
       {},
       {"Loop detected: 'Grep' called 4 times consecutively (events #2-#5)" + kLoopLong,
        "Loop detected: 'Grep' called 5 times consecutively (events #7-#11)" + kLoopShort}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SessionState s = session();
    for (const AgentEvent& e : r.ring) push_event(s, e);
    s.reported_loop_tools = r.reported;
    const BuiltinFindings f = detect_from_events(s);
    EXPECT_EQ(descriptions(f.detections), r.expected);
    EXPECT_TRUE(f.strategies.empty());
    ASSERT_EQ(f.interventions.size(), r.expected.size());
    for (std::size_t i = 0; i < r.expected.size(); ++i) {
      EXPECT_EQ(f.detections[i].at("category"), "loop");
      EXPECT_EQ(f.detections[i].at("severity"), "Warning");
      EXPECT_EQ(f.interventions[i], (Json{{"strategy", "nudge"}, {"action", r.expected[i]}}));
    }
  }
}

// The loop descriptions of a plain walk over the whole ring, oldest first:
// every longest stretch of one non-empty tool of at least four events whose
// tool is not yet reported.
std::vector<std::string> reference_loop_descriptions(const SessionState& s) {
  const auto tool_of = [](const AgentEvent& e) -> const std::string* {
    if (const auto* st = e.get_if<AgentEvent::ToolCallStart>()) return &st->tool;
    if (const auto* en = e.get_if<AgentEvent::ToolCallEnd>()) return &en->tool;
    return nullptr;
  };
  std::vector<std::string> out;
  const auto& ring = s.events;
  std::size_t i = 0;
  while (i < ring.size()) {
    const std::string* tool = tool_of(ring[i]);
    std::size_t j = i + 1;
    if (tool != nullptr && !tool->empty()) {
      while (j < ring.size()) {
        const std::string* next = tool_of(ring[j]);
        if (next == nullptr || *next != *tool) break;
        ++j;
      }
      if (j - i >= 4 && !s.reported_loop_tools.contains(*tool)) {
        out.push_back("Loop detected: '" + *tool + "' called " + std::to_string(j - i) +
                      " times consecutively (events #" + std::to_string(i + 1) + "-#" + std::to_string(j) + ")" +
                      (j < ring.size() ? kLoopLong : kLoopShort));
      }
    }
    i = j;
  }
  return out;
}

TEST(IngestBuiltinChecks, LoopCheckMatchesAPlainWalkOnRandomRings) {
  std::mt19937 rng(20261213);
  const std::vector<std::string> tools = {"Read", "Bash", "read", ""};
  std::size_t reported_runs = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    SessionState s = session();
    // Mostly short rings, some up to the ring's limit; long stretches of one
    // tool are made likely by repeating the previous event's tool.
    const std::size_t size = round % 10 == 0 ? rng() % 1001 : rng() % 40;
    const std::size_t kinds = 1 + rng() % tools.size();
    const unsigned repeat_pct = rng() % 100;
    std::string last = tools[0];
    for (std::size_t k = 0; k < size; ++k) {
      const unsigned pick = rng() % 100;
      if (pick < 10) {
        push_event(s, message());
        continue;
      }
      const std::string tool = pick % 100 < repeat_pct ? last : tools[rng() % kinds];
      last = tool;
      if (rng() % 2 == 0) {
        push_event(s, start(tool));
      } else {
        push_event(s, end(tool));
      }
    }
    for (const std::string& t : tools) {
      if (rng() % 4 == 0) s.reported_loop_tools.insert(t);
    }
    const std::vector<std::string> expected = reference_loop_descriptions(s);
    reported_runs += expected.size();
    std::vector<std::string> loops;
    for (const Json& item : detect_from_events(s).detections) {
      if (item.at("category") == "loop") loops.push_back(item.at("description").get<std::string>());
    }
    ASSERT_EQ(loops, expected);
  }
  EXPECT_GT(reported_runs, 1000u);  // the rings do exercise the reporting path
}

TEST(IngestBuiltinChecks, ItemFormsAreExact) {
  SessionState s = session();
  for (int i = 0; i < 2; ++i) {
    push_event(s, start("Read"));
    push_event(s, end("Read"));
  }
  s.context_pressure_history = {0.5, 0.9};
  const BuiltinFindings f = detect_from_events(s);
  ASSERT_EQ(f.detections.size(), 2u);
  EXPECT_EQ(sdk::to_json_text(f.detections[0]),
            "{\"category\":\"loop\",\"confidence\":0.85,\"description\":\"Loop detected: 'Read' called 4 times "
            "consecutively (events #1-#4) \u2014 agent may be stuck retrying the same action.\",\"severity\":"
            "\"Warning\"}");
  EXPECT_EQ(sdk::to_json_text(f.detections[1]),
            "{\"category\":\"stale_context\",\"confidence\":0.9,\"description\":\"Context pressure at 90% \u2014 "
            "agent may be losing track of earlier context. Consider compacting or starting fresh.\",\"severity\":"
            "\"Warning\"}");
  ASSERT_EQ(f.strategies.size(), 1u);
  EXPECT_EQ(sdk::to_json_text(f.strategies[0]),
            "{\"detection\":\"stale_context\",\"intervention\":\"Compact: reduce context from 90% to target "
            "60%\",\"strategy\":\"compact\"}");
  ASSERT_EQ(f.interventions.size(), 2u);
  EXPECT_EQ(f.interventions[0].at("strategy"), "nudge");
  EXPECT_EQ(f.interventions[1], (Json{{"strategy", "compact"}, {"action", f.detections[1].at("description")}}));
}

TEST(IngestBuiltinChecks, StaleContextThresholds) {
  struct Row {
    std::vector<double> history;
    std::string severity;  // empty: no item
    std::string percent;
  };
  const Row rows[] = {
      {{}, "", ""},
      {{0.99, 0.85}, "", ""},  // only the last value counts
      {{0.5, 0.9}, "Warning", "90"},
      {{0.95}, "Warning", "95"},
      {{0.96}, "Critical", "96"},
      {{0.865}, "Warning", "86"},  // 86.5: ties go to the even number
      {{0.875}, "Warning", "88"},  // 87.5
      {{1.7}, "Critical", "170"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.history.empty() ? -1.0 : r.history.back());
    SessionState s = session();
    s.context_pressure_history = r.history;
    const BuiltinFindings f = detect_from_events(s);
    if (r.severity.empty()) {
      EXPECT_TRUE(f.detections.empty());
      EXPECT_TRUE(f.strategies.empty());
      continue;
    }
    ASSERT_EQ(f.detections.size(), 1u);
    EXPECT_EQ(f.detections[0].at("severity"), r.severity);
    EXPECT_EQ(f.detections[0].at("confidence").get<double>(), r.history.back());
    EXPECT_EQ(f.detections[0].at("description"),
              "Context pressure at " + r.percent +
                  "% \u2014 agent may be losing track of earlier context. Consider compacting or starting fresh.");
    ASSERT_EQ(f.strategies.size(), 1u);
    EXPECT_EQ(f.strategies[0].at("intervention"), "Compact: reduce context from " + r.percent + "% to target 60%");
    EXPECT_EQ(f.interventions.at(0).at("strategy"), "compact");
  }
  SessionState s = session();
  s.context_pressure_history = {0.99};
  s.reported_categories = {"stale_context"};
  EXPECT_TRUE(detect_from_events(s).detections.empty());
}

TEST(IngestBuiltinChecks, AccuracyRiskThresholds) {
  struct Row {
    std::map<std::string, std::uint64_t> calls, errors;
    std::string description;  // empty: no item
    double rate;
  };
  const Row rows[] = {
      {{{"Bash", 6}, {"Read", 4}}, {{"Bash", 2}}, "", 0},
      {{{"Bash", 6}, {"Read", 4}}, {{"Bash", 2}, {"Read", 1}},
       "High tool error rate: 3/10 calls failed (30%). Review tool definitions and permissions.", 0.3},
      {{{"Bash", 8}}, {{"Bash", 5}}, "High tool error rate: 5/8 calls failed (62%). Review tool definitions and permissions.",
       0.625},
      {{{"Bash", 8}}, {{"Bash", 7}}, "High tool error rate: 7/8 calls failed (88%). Review tool definitions and permissions.",
       0.875},
      {{}, {{"Bash", 3}}, "", 0},
      {{{"Bash", 3}}, {}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    SessionState s = session();
    s.tool_counts = r.calls;
    s.tool_errors = r.errors;
    const BuiltinFindings f = detect_from_events(s);
    if (r.description.empty()) {
      EXPECT_TRUE(f.detections.empty());
      continue;
    }
    ASSERT_EQ(f.detections.size(), 1u);
    EXPECT_EQ(f.detections[0], (Json{{"category", "accuracy_risk"},
                                     {"severity", "Error"},
                                     {"confidence", r.rate},
                                     {"description", r.description}}));
    EXPECT_EQ(f.interventions.at(0), (Json{{"strategy", "nudge"}, {"action", r.description}}));
    EXPECT_TRUE(f.strategies.empty());
  }
  SessionState s = session();
  s.tool_counts = {{"Bash", 2}};
  s.tool_errors = {{"Bash", 2}};
  s.reported_categories = {"accuracy_risk"};
  EXPECT_TRUE(detect_from_events(s).detections.empty());
}

TEST(IngestBuiltinChecks, CostAnomalyThresholds) {
  struct Row {
    std::uint64_t events, input, output;
    std::string average;  // empty: no item
  };
  const Row rows[] = {
      {5, 1000000, 0, ""},       {6, 30000, 0, ""},          {6, 30000, 6, "5001"},
      {6, 6, 30000, "5001"},     {8, 40004, 0, "5000"},      {8, 40012, 0, "5002"},
      {0, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.events * 1000000 + r.input + r.output);
    SessionState s = session();
    s.event_count = r.events;
    s.total_input_tokens = r.input;
    s.total_output_tokens = r.output;
    const BuiltinFindings f = detect_from_events(s);
    if (r.average.empty()) {
      EXPECT_TRUE(f.detections.empty());
      continue;
    }
    const std::string text = "High token usage: " + r.average +
                             " tokens/event average. Consider optimizing prompts or enabling caching.";
    ASSERT_EQ(f.detections.size(), 1u);
    EXPECT_EQ(f.detections[0],
              (Json{{"category", "cost_anomaly"}, {"severity", "Warning"}, {"confidence", 0.7}, {"description", text}}));
    EXPECT_EQ(f.interventions.at(0), (Json{{"strategy", "nudge"}, {"action", text}}));
  }
  SessionState s = session();
  s.event_count = 6;
  s.total_input_tokens = 100000;
  s.reported_categories = {"cost_anomaly"};
  EXPECT_TRUE(detect_from_events(s).detections.empty());
}

TEST(IngestBuiltinChecks, ChecksRunInOrder) {
  SessionState s = session();
  fill(s, {start("Bash"), end("Bash"), start("Bash"), end("Bash", "password=hunter2")});
  s.context_pressure_history = {0.9};
  s.tool_counts = {{"Bash", 2}};
  s.tool_errors = {{"Bash", 1}};
  s.event_count = 6;
  s.total_input_tokens = 60000;
  const BuiltinFindings f = detect_from_events(s);
  std::vector<std::string> categories, strategies;
  for (const Json& d : f.detections) categories.push_back(d.at("category").get<std::string>());
  for (const Json& i : f.interventions) strategies.push_back(i.at("strategy").get<std::string>());
  EXPECT_EQ(categories,
            (std::vector<std::string>{"loop", "stale_context", "accuracy_risk", "cost_anomaly", "secret_leak"}));
  // Secret leaks get no intervention.
  EXPECT_EQ(strategies, (std::vector<std::string>{"nudge", "compact", "nudge", "nudge"}));
  EXPECT_EQ(f.strategies.size(), 1u);
}

std::string leak_text(std::string_view label) {
  return "Potential " + std::string(label) +
         " detected in tool output. Immediate action required: rotate the exposed credential and remove it from "
         "output.";
}

TEST(IngestBuiltinChecks, SecretPatternsAndLabels) {
  struct Row {
    std::string content, label;  // label empty: no item
  };
  const Row rows[] = {
      {"key: sk-abc123", "OpenAI API key"},
      {"ASK-ME later", "OpenAI API key"},  // inside a longer word, any case
      {"API_KEY=123", "API key assignment"},
      {"api_key: 123", "API key in config"},
      {"Authorization: Bearer abc", "Bearer token in header"},
      {"PASSWORD=x", "Password assignment"},
      {"password: x", "Password in config"},
      {"passwd=x", "Password in config"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMII", "Private key"},
      {"-----begin rsa private key-----", "Private key"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "SSH private key"},
      {"token ghp_0123456789", "GitHub PAT"},
      {"xoxb-1-2", "Slack bot token"},
      {"xoxp-1-2", "Slack user token"},
      {"AKIAIOSFODNN7EXAMPLE", "AWS access key"},
      {"secret_key=abc", "Secret key assignment"},
      {"SECRET_KEY: abc", "Secret key in config"},
      {"access_token=abc", "Access token in output"},
      // The earlier row wins.
      {"api_key=sk-live", "OpenAI API key"},
      {"password: -----BEGIN RSA PRIVATE KEY", "Password in config"},
      // Near misses.
      {"api_key = x", ""},
      {"bearer\tabc", ""},
      {"-----BEGIN PRIVATE KEY-----", ""},
      {"password", ""},
      {"access_token: x", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content);
    SessionState s = session();
    push_event(s, end("Bash", r.content));
    const BuiltinFindings f = detect_from_events(s);
    EXPECT_TRUE(f.strategies.empty());
    EXPECT_TRUE(f.interventions.empty());
    if (r.label.empty()) {
      EXPECT_TRUE(f.detections.empty());
      continue;
    }
    ASSERT_EQ(f.detections.size(), 1u);
    EXPECT_EQ(f.detections[0], (Json{{"category", "secret_leak"},
                                     {"severity", "Critical"},
                                     {"confidence", 0.95},
                                     {"description", leak_text(r.label)}}));
  }
}

TEST(IngestBuiltinChecks, SecretScanLooksAtTheTwentyNewestToolResults) {
  for (int after : {19, 20}) {
    SCOPED_TRACE(after);
    SessionState s = session();
    push_event(s, end("Bash", "passwd=1", 0));
    for (int i = 1; i <= after; ++i) push_event(s, message(i));
    const BuiltinFindings f = detect_from_events(s);
    if (after == 19) {  // the 20th newest event
      EXPECT_EQ(descriptions(f.detections), std::vector<std::string>{leak_text("Password in config")});
    } else {  // the 21st newest event
      EXPECT_TRUE(f.detections.empty());
    }
  }
  // Only tool results are examined.
  SessionState s = session();
  fill(s, {end("Bash", "xoxb-2", 1), AgentEvent::OutputDelta{"a", "password=1", at(2)},
           AgentEvent::Started{"a", "sk-task", at(3)},
           AgentEvent::ToolCallStart{"a", "Bash", Json{{"command", "echo sk-1"}}, at(4)}});
  EXPECT_EQ(descriptions(detect_from_events(s).detections), std::vector<std::string>{leak_text("Slack bot token")});
}

TEST(IngestBuiltinChecks, SecretLeakReportedOncePerStoredEvent) {
  SessionState s = session();
  fill(s, {message(0), end("Bash", "sk-one", 1), message(2)});
  BuiltinFindings f = detect_from_events(s);
  EXPECT_EQ(descriptions(f.detections), std::vector<std::string>{leak_text("OpenAI API key")});
  ASSERT_TRUE(f.secret_scan_mark.has_value());
  EXPECT_EQ(*f.secret_scan_mark, s.events.back());
  record_secret_scan(s, f);

  // The next gate sees the same events: nothing new to report.
  push_event(s, message(3));
  f = detect_from_events(s);
  EXPECT_TRUE(f.detections.empty());
  record_secret_scan(s, f);
  EXPECT_EQ(*s.secret_scan_mark, s.events.back());

  // A new leak is reported, the old one is not; two new leaking events give two items.
  push_event(s, end("Read", "ghp_x", 4));
  push_event(s, end("Read", "AKIA123", 5));
  f = detect_from_events(s);
  EXPECT_EQ(descriptions(f.detections),
            (std::vector<std::string>{leak_text("AWS access key"), leak_text("GitHub PAT")}));
  record_secret_scan(s, f);
  EXPECT_TRUE(detect_from_events(s).detections.empty());

  // Nothing newer than the mark: the findings carry no mark and leave it alone.
  f = detect_from_events(s);
  EXPECT_FALSE(f.secret_scan_mark.has_value());
  record_secret_scan(s, f);
  EXPECT_EQ(*s.secret_scan_mark, s.events.back());

  // When the marked event has left the ring, the newest twenty are examined.
  SessionState t = session();
  t.secret_scan_mark = message(99);
  fill(t, {end("Bash", "sk-1", 1)});
  EXPECT_EQ(detect_from_events(t).detections.size(), 1u);
}

TEST(IngestBuiltinChecks, OlderScanDoesNotMoveTheMarkBack) {
  SessionState s = session();
  fill(s, {end("Bash", "sk-1", 1)});
  const BuiltinFindings older = detect_from_events(s);
  push_event(s, end("Bash", "sk-2", 2));
  const BuiltinFindings newer = detect_from_events(s);
  // Two concurrent steps record in the other order.
  record_secret_scan(s, newer);
  record_secret_scan(s, older);
  EXPECT_EQ(*s.secret_scan_mark, s.events.back());
  EXPECT_TRUE(detect_from_events(s).detections.empty());
}

}  // namespace
}  // namespace zevra::server::ingest
