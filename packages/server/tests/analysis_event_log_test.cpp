// The session event log and the tool detail text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/entry_text.hpp"
#include "analysis/event_log.hpp"
#include "analysis/tool_detail.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

// Builds the log for events passed by value, so tests can pass literal lists.
Json log_of(std::vector<AgentEvent> events) { return build_full_event_log(events); }

TEST(EventLog, EmptyListGivesEmptyArray) { EXPECT_EQ(text_of(log_of({})), "[]"); }

TEST(EventLog, EntriesPerKind) {
  // The entries are timed with a 250 ms, a 1 µs and whole seconds, which the expected times show
  // as .250, .000001 and no fraction.
  std::vector<AgentEvent> events = {
      started("fix the bug", at(1, 250000000)),
      completed("all done", at(2)),
      failed("boom", at(3, 1000)),
      AgentEvent::Forked{"root", "child-1", "sub task", at(4)},
      tool_start("Read", Json{{"file_path", "src/a.cpp"}}, "root", at(5)),
      AgentEvent::TokenUsage{"root", 1000, 200, 30, 4, "claude-sonnet", at(6)},
      said("user", "héllo", at(7)),
      output("plain text", at(8)),
  };
  const Json log = build_full_event_log(events);
  ASSERT_EQ(log.size(), 8u);
  const char* expected[] = {
      R"({"agent_id":"root","icon":"▶","seq":1,"task":"fix the bug","time":"2026-01-01T09:00:01.250+00:00","type":"session_start"})",
      R"({"agent_id":"root","icon":"✓","seq":2,"summary":"all done","time":"2026-01-01T09:00:02+00:00","type":"session_end"})",
      R"({"agent_id":"root","error":"boom","icon":"✗","seq":3,"time":"2026-01-01T09:00:03.000001+00:00","type":"session_failed"})",
      R"({"child":"child-1","icon":"⑂","parent":"root","seq":4,"task":"sub task","time":"2026-01-01T09:00:04+00:00","type":"subagent_fork"})",
      R"({"agent_id":"root","args":{"file_path":"src/a.cpp"},"args_display":"Read src/a.cpp","icon":"→","seq":5,"time":"2026-01-01T09:00:05+00:00","tool":"Read","type":"tool_start"})",
      R"({"agent_id":"root","cache_read":30,"cache_write":4,"icon":"📊","input_tokens":1000,"model":"claude-sonnet","output_tokens":200,"seq":6,"time":"2026-01-01T09:00:06+00:00","total":1200,"type":"token_usage"})",
      R"({"estimated_tokens":2,"from":"user","icon":"💬","seq":7,"text":"héllo","text_len":6,"time":"2026-01-01T09:00:07+00:00","to":["root"],"type":"user_prompt"})",
      R"({"agent_id":"root","icon":"→","seq":8,"text":"plain text","text_len":10,"time":"2026-01-01T09:00:08+00:00","type":"output"})",
  };
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(text_of(log[i]), expected[i]);
}

TEST(EventLog, EventsWithoutEntryKeepTheirNumber) {
  // The first four events get no entry: a tool-call message, an empty message, an empty output and
  // a hook-tagged output. " [not a hook" gets an entry because of its leading space.
  const Json log = log_of({said_tool_call("user"), said("user", ""), output(""), output("[Stop] x"),
                           output(" [not a hook"), started("t")});
  ASSERT_EQ(log.size(), 2u);
  // seq is the event's 1-based place among all the events, so the gaps stay.
  EXPECT_EQ(log[0]["seq"], 5);
  EXPECT_EQ(log[0]["type"], "output");
  EXPECT_EQ(log[1]["seq"], 6);
  EXPECT_EQ(log[1]["type"], "session_start");
}

TEST(EventLog, ToolEndResultCutsOnCharacterBoundaries) {
  const std::string ascii500(500, 'a');
  const std::string ascii501(501, 'a');
  // 499 ASCII bytes then a 3-byte character straddling byte 500.
  const std::string split = std::string(499, 'b') + "€" + "tail";
  const Json log = log_of({tool_end("Bash", ascii500), tool_end("Bash", ascii501, true),
                           tool_end("Bash", split)});
  EXPECT_EQ(log[0]["result"], ascii500);
  EXPECT_EQ(log[0]["result_full_len"], 500);
  EXPECT_EQ(log[0]["status"], "ok");
  EXPECT_EQ(log[0]["icon"], "←");
  EXPECT_EQ(log[0]["is_error"], false);
  // The result is cut only above 500 bytes, and the mark counts what was dropped.
  EXPECT_EQ(log[1]["result"], ascii500 + "... [1 more chars]");
  EXPECT_EQ(log[1]["result_full_len"], 501);
  EXPECT_EQ(log[1]["status"], "FAILED");
  EXPECT_EQ(log[1]["icon"], "✗");
  EXPECT_EQ(log[2]["result"], std::string(499, 'b') + "... [7 more chars]");
  EXPECT_EQ(log[2]["result_full_len"], 506);
}

TEST(EventLog, PressurePercentAndNonFiniteRatios) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pressure percent is cut toward zero (0.857 gives 85), and negatives and NaN give 0. 1e12
  // and infinity saturate at 4294967295, the largest 32-bit unsigned value. A non-finite ratio is
  // written as null.
  const Json log = log_of({pressure(0.857), pressure(-0.2), pressure(1.5), pressure(nan), pressure(1e12),
                           pressure(inf), AgentEvent::ContextPressure{"root", 0.5, nan, at(0)},
                           AgentEvent::ContextPressure{"root", 0.5, -inf, at(0)}});
  EXPECT_EQ(log[0]["pressure_pct"], 85);
  EXPECT_EQ(text_of(log[0]["current_ratio"]), "0.857");
  EXPECT_EQ(log[1]["pressure_pct"], 0);
  EXPECT_EQ(log[2]["pressure_pct"], 150);
  EXPECT_EQ(log[3]["pressure_pct"], 0);
  EXPECT_TRUE(log[3]["current_ratio"].is_null());
  EXPECT_EQ(log[4]["pressure_pct"], 4294967295u);
  EXPECT_EQ(log[5]["pressure_pct"], 4294967295u);
  EXPECT_TRUE(log[5]["current_ratio"].is_null());
  // The trend is a figure too: finite values as floats, the rest null.
  EXPECT_EQ(text_of(log[0]["trend"]), "0.1");
  EXPECT_TRUE(log[6]["trend"].is_null());
  EXPECT_TRUE(log[7]["trend"].is_null());
  EXPECT_EQ(text_of(log[7]["current_ratio"]), "0.5");
  EXPECT_EQ(log[7]["pressure_pct"], 50);
}

TEST(EventLog, OtherKindsCarryTheirJsonFormAndNoTime) {
  const AgentEvent received = AgentEvent::MessageReceived{"a", "b", {sdk::MessageContent::Text{"hi"}}, at(9)};
  const AgentEvent bad = AgentEvent::MessageReceived{"a", "b", {sdk::MessageContent::Structured{Json(5)}}, at(9)};
  // Kinds without their own entry become "other", with their JSON form under raw and an empty
  // time.
  const Json log = log_of({thinking(at(1)), received, bad});
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(text_of(log[0]),
            R"({"icon":"●","raw":{"agent_id":"root","timestamp":"2026-01-01T09:00:01Z","type":"thinking_start"},"seq":1,"time":"","type":"other"})");
  // Text content has a JSON form: the entry shows it.
  EXPECT_EQ(text_of(log[1]["raw"]["content"]), R"({"text":"hi","type":"text"})");
  // Content that cannot be written leaves an empty object.
  EXPECT_EQ(text_of(log[2]["raw"]), "{}");
}

TEST(EventLog, EstimatedTokensRoundUp) {
  // The estimate is the length divided by 4, rounded up: 5 gives 2 and 10 gives 3. A length of 0
  // gives 0.
  const std::pair<std::size_t, std::uint64_t> rows[] = {{1, 1}, {4, 1}, {5, 2}, {8, 2}, {10, 3}};
  for (const auto& [len, tokens] : rows) {
    const Json log = log_of({said("agent", std::string(len, 'x'))});
    EXPECT_EQ(log[0]["estimated_tokens"], tokens) << len;
  }
  EXPECT_EQ(estimate_tokens(0), 0u);
}

TEST(ToolDetail, Texts) {
  struct Row {
    const char* tool;
    Json args;
    std::string text;
  };
  const std::string cmd80(80, 'c');
  const std::string cmd81(81, 'c');
  const std::string q60(60, 'q');
  const std::string q61(61, 'q');
  // Rows cover the texts for the named tools; a missing or non-string field, or arguments that are
  // not an object, show "?". Commands are cut at 80 bytes on a character boundary with "...",
  // which is why 79 p plus é gives 79. WebFetch shows only its url and cuts it at 60. Names match
  // case sensitively, so "read" and "bash" fall to the JSON form.
  const Row rows[] = {
      {"Read", {{"file_path", "notes.txt"}}, "Read notes.txt"},
      {"Read", Json::object(), "Read ?"},
      {"Read", {{"file_path", 5}}, "Read ?"},
      {"Read", Json::array({"notes.txt"}), "Read ?"},
      {"Edit", {{"file_path", "a.rs"}}, "Edit → a.rs"},
      {"Write", Json::object(), "Write → ?"},
      {"Bash", {{"command", cmd80}}, "$ " + cmd80},
      {"Bash", {{"command", cmd81}}, "$ " + cmd80 + "..."},
      {"PowerShell", {{"command", std::string(79, 'p') + "é"}}, "$ " + std::string(79, 'p') + "..."},
      {"Bash", Json(nullptr), "$ ?"},
      {"Grep", {{"pattern", "TODO"}}, "grep: TODO"},
      {"Glob", {{"pattern", "**/*.rs"}}, "glob: **/*.rs"},
      {"WebSearch", {{"query", "rust async"}}, "WebSearch: rust async"},
      {"WebFetch", {{"url", nullptr}, {"query", "text"}}, "WebFetch: ?"},
      {"WebFetch", {{"url", q60}}, "WebFetch: " + q60},
      {"WebFetch", {{"url", q61}, {"query", "x"}}, "WebFetch: " + q60 + "..."},
      {"WebSearch", Json::object(), "WebSearch: ?"},
      {"mcp_lookup", {{"id", 7}}, R"(mcp_lookup: {"id":7})"},
      {"read", {{"file_path", "a"}}, R"(read: {"file_path":"a"})"},
      {"bash", Json("ls"), R"(bash: "ls")"},
  };
  for (const Row& r : rows) EXPECT_EQ(format_tool_detail(r.tool, r.args), r.text) << r.tool << " " << text_of(r.args);
}

TEST(ToolDetail, OtherToolsKeepSixtyCharactersOfTheJson) {
  // {"k":"ééé…"}: the cut counts characters, not bytes, and adds no mark.
  const Json args = {{"k", std::string(30, 'x') + "ééééééééééééééééééééééééé"}};
  const std::string json = text_of(args);
  const std::string detail = format_tool_detail("Task", args);
  // 6 characters of {"k":" then 30 x and 24 é.
  EXPECT_EQ(detail, "Task: " + std::string("{\"k\":\"") + std::string(30, 'x') + [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "é";
    return s;
  }());
  // The detail after "Task: " is a prefix of the compact JSON.
  EXPECT_EQ(json.rfind(detail.substr(6), 0), 0u);
}

TEST(TextCut, PrefixNeverSplitsACharacter) {
  const std::string s = "ab€😀";  // 2 + 3 + 4 bytes
  const std::pair<std::size_t, std::string_view> rows[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab€"}, {8, "ab€"}, {9, "ab€😀"}, {100, "ab€😀"}};
  for (const auto& [limit, prefix] : rows) EXPECT_EQ(utf8_prefix(s, limit), prefix) << limit;
}

}  // namespace
}  // namespace zevra::server::sessions
