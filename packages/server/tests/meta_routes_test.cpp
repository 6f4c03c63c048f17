// Self-improvement: the weakness rules at their thresholds, and the meta
// routes over seeded stores.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app.hpp"
#include "routes/meta.hpp"
#include "session/store.hpp"

// Rows name only the figures they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zevra::server {
namespace {

// These are the counts a test session is built from. erring_tools defaults to 1, so errors go to a
// single tool unless a row spreads them.
struct Figures {
  std::uint64_t errors = 0, calls = 0, detections = 0, interventions = 0;
  std::vector<double> pressure;
  std::uint64_t erring_tools = 1;
};

// Builds a session with fixed ids, status Completed by default, whose per-tool maps and lists hold
// exactly the figures given. Errors are split evenly with the remainder on tool0: 3 errors over 2
// tools give tool0 2 and tool1 1. With no errors no tool_errors entry is made, and with no calls
// no tool_counts entry is made.
SessionState session_with(const Figures& f, std::string id = "s", SessionStatus status = SessionStatus::Completed) {
  SessionState s(id, "t", "claude_code", "claude-code");
  s.status = status;
  // Spread the errors over the erring tools; the calls go to one tool.
  for (std::uint64_t i = 0; i < f.erring_tools && f.errors > 0; ++i)
    s.tool_errors["tool" + std::to_string(i)] = f.errors / f.erring_tools + (i == 0 ? f.errors % f.erring_tools : 0);
  if (f.calls) s.tool_counts["Bash"] = f.calls;
  // Only the number of detections and interventions varies between rows; each entry is the same
  // object.
  for (std::uint64_t i = 0; i < f.detections; ++i) s.detections.push_back(sdk::Json{{"category", "loop"}});
  for (std::uint64_t i = 0; i < f.interventions; ++i) s.interventions.push_back(sdk::Json{{"strategy", "nudge"}});
  s.context_pressure_history = f.pressure;
  return s;
}

// Turns each item into "value/severity", or just the value when it has no severity, so one vector
// comparison covers both fields.
std::vector<std::string> texts(const std::vector<sdk::Json>& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i[key].get<std::string>() + (i.contains("severity") ? "/" + i["severity"].get<std::string>() : ""));
  return out;
}

// Each row sets figures just around one rule's cut-off and lists the expected patterns in the
// order the rules emit them, plus the first item's detail text.
TEST(ImprovementRulesTest, EachRuleAtItsThreshold) {
  struct Row {
    Figures f;
    std::vector<std::string> patterns;  // pattern/severity, in rule order
    std::string first_detail;
  };
  // Error rate is errors over calls: 5/8 = 62.5% is critical, 4/10 = 40% and 3/8 = 37.5% are
  // warnings, and 3/10 = 30% gives nothing; with 0 calls the expected 300% is 3 divided by one.
  // More than 10 calls with no detection add undetected_issues. An average pressure of 0.8 or 0.85
  // is info, and 0.9 is a warning. A gap is flagged at 4 detections against 1 intervention but not
  // against 0 or 4.
  const Row rows[] = {
      {{.errors = 3, .calls = 0, .detections = 1}, {"high_tool_error_rate/critical"}, "300% tool error rate (3 errors / 0 calls)"},
      {{.errors = 5, .calls = 8, .detections = 1}, {"high_tool_error_rate/critical"}, "62% tool error rate (5 errors / 8 calls)"},
      {{.errors = 4, .calls = 10, .detections = 1}, {"high_tool_error_rate/warning"}, "40% tool error rate (4 errors / 10 calls)"},
      // 37.5 rounds to the even 38, as 62.5 rounds to 62.
      {{.errors = 3, .calls = 8, .detections = 1}, {"high_tool_error_rate/warning"}, "38% tool error rate (3 errors / 8 calls)"},
      {{.errors = 3, .calls = 10, .detections = 1}, {}, ""},
      {{.calls = 10}, {}, ""},
      {{.calls = 11}, {"undetected_issues/info"}, "11 tool calls with 0 detections — detectors may be too lenient"},
      {{.detections = 1, .pressure = {0.7}}, {}, ""},
      {{.detections = 1, .pressure = {0.8}}, {"high_context_pressure/info"}, "Avg context pressure: 80%"},
      {{.detections = 1, .pressure = {0.85}}, {"high_context_pressure/info"}, "Avg context pressure: 85%"},
      {{.detections = 1, .pressure = {0.8, 1.0}}, {"high_context_pressure/warning"}, "Avg context pressure: 90%"},
      {{.detections = 4, .interventions = 0}, {}, ""},
      {{.detections = 4, .interventions = 1},
       {"intervention_gap/warning"},
       "4 detections but only 1 interventions — strategies undershooting"},
      {{.detections = 4, .interventions = 4}, {}, ""},
      {{.errors = 6, .calls = 12, .detections = 0, .pressure = {0.9}},
       {"high_tool_error_rate/warning", "undetected_issues/info", "high_context_pressure/warning"},
       "50% tool error rate (6 errors / 12 calls)"},
  };
  for (const Row& row : rows) {
    auto got = meta::weakness_instances(session_with(row.f));
    EXPECT_EQ(texts(got, "pattern"), row.patterns) << row.first_detail;
    // Only the first item is checked field by field: it must count one instance and carry the
    // session's agent type and id.
    if (!got.empty()) {
      EXPECT_EQ(got[0]["detail"], row.first_detail);
      EXPECT_EQ(got[0]["count"], 1);
      EXPECT_EQ(got[0]["agent_type"], "claude_code");
      EXPECT_EQ(got[0]["session_id"], "s");
    }
  }
}

TEST(ImprovementRulesTest, WeaknessItemsAndRuleEditsAtTheirThresholds) {
  // Three errors over two tools and a peak pressure of 0.95 give one item each; the spike detail
  // shows the maximum, not the average.
  auto items = meta::weakness_items(session_with({.errors = 3, .pressure = {0.5, 0.95, 0.81}, .erring_tools = 2}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["detail"], "3 tool errors across 2 tools");
  EXPECT_EQ(items[1]["pattern"], "context_pressure_spike");
  EXPECT_EQ(items[1]["detail"], "Context pressure exceeded 80% (max: 95%)");
  // A peak of exactly 0.8 is not past the 80% cut-off, so no spike item is made.
  EXPECT_TRUE(meta::weakness_items(session_with({.pressure = {0.8, 0.2}})).empty());
  // 87.5 prints as 88, which fits the round-half-to-even seen in the rule rows.
  EXPECT_EQ(meta::weakness_items(session_with({.pressure = {0.875}}))[0]["detail"],
            "Context pressure exceeded 80% (max: 88%)");

  // Edit ids must have the shape of random version-4 UUIDs in lower-case hex.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  struct Row {
    Figures f;
    std::vector<std::string> rules;
  };
  // tool_error_threshold needs at least 4 errors and some calls: 4/10 fires, while 3/10 and 4
  // errors over 0 calls do not. detection_budget starts above 5 detections. When both fire, the
  // error edit comes first.
  const Row rows[] = {
      {{.errors = 4, .calls = 0}, {}},
      {{.errors = 3, .calls = 10}, {}},
      {{.errors = 4, .calls = 10}, {"tool_error_threshold"}},
      {{.detections = 5}, {}},
      {{.detections = 6}, {"detection_budget"}},
      {{.errors = 9, .calls = 10, .detections = 7}, {"tool_error_threshold", "detection_budget"}},
  };
  for (const Row& row : rows) {
    auto edits = meta::rule_edits(session_with(row.f));
    EXPECT_EQ(texts(edits, "rule"), row.rules);
    for (const auto& e : edits) EXPECT_TRUE(std::regex_match(e["id"].get<std::string>(), uuid));
  }
  auto both = meta::rule_edits(session_with({.errors = 9, .calls = 10, .detections = 7}));
  // With 9 errors in 10 calls and 7 detections, the error edit is rated high impact and the
  // detection edit medium, and the detection count is quoted in its text.
  EXPECT_EQ(both[0]["change"], "Lower tool error threshold from 0.2 to 0.15 for claude_code sessions");
  EXPECT_EQ(both[0]["impact"], "high");
  EXPECT_EQ(both[1]["change"], "7 detections in one session — consider increasing intervention aggressiveness");
  EXPECT_EQ(both[1]["impact"], "medium");
}

// Fixture over a fresh app on a new store with a default host policy; sessions are put straight
// into the store rather than through the ingest routes.
class MetaRoutesTest : public ::testing::Test {
 protected:
  // Sends a request, expects status 200, and returns the parsed body, or a default-constructed
  // Json if the body does not parse, so a later comparison fails instead of throwing.
  sdk::Json call(std::string method, std::string target) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    // POSTs carry a JSON content type and an empty object so the body checks pass.
    if (method == "POST") {
      r.headers.emplace_back("content-type", "application/json");
      r.body = "{}";
    }
    HttpResponse res = app.router->handle(r);
    EXPECT_EQ(res.status, 200u) << target;
    return sdk::parse_json(res.body).value_or(sdk::Json());
  }
  void seed(SessionState s) {
    // insert_or_assign replaces a session already stored under the same id; the write lock is held
    // for the insert.
    app.state.session_store.with_write([&](SessionMap& m) { m.insert_or_assign(s.id, std::move(s)); });
  }
  App app = create_app(new_store(), HostPolicy{});
};

// With nothing stored every route still answers 200; accept and reject echo whatever id they are
// given, even one that was never proposed.
TEST_F(MetaRoutesTest, EmptyStore) {
  EXPECT_EQ(call("POST", "/api/v1/meta/improve"),
            (sdk::Json{{"completed_sessions", 0},
                       {"message", "No completed sessions to analyze. Run some agent sessions first."},
                       {"sessions_available", 0},
                       {"status", "not_enough_data"}}));
  EXPECT_EQ(call("GET", "/api/v1/meta/weaknesses"),
            (sdk::Json{{"completed_sessions", 0}, {"session_count", 0}, {"total", 0}, {"total_detections", 0},
                       {"total_interventions", 0}, {"weaknesses", sdk::Json::array()}}));
  EXPECT_EQ(call("GET", "/api/v1/meta/edits"),
            (sdk::Json{{"completed_sessions", 0}, {"edits", sdk::Json::array()}, {"total", 0}}));
  EXPECT_EQ(call("GET", "/api/v1/meta/ab-tests"),
            (sdk::Json{{"ab_tests", sdk::Json::array()},
                       {"message", "A/B testing requires 2+ completed sessions with different harness configs"},
                       {"sessions_available", 0},
                       {"total", 0}}));
  EXPECT_EQ(call("POST", "/api/v1/meta/edits/abc/accept"), (sdk::Json{{"accepted", "abc"}, {"status", "rule_updated"}}));
  EXPECT_EQ(call("POST", "/api/v1/meta/edits/abc/reject"), (sdk::Json{{"rejected", "abc"}}));
}

// Running and cancelled sessions count as available, but the cycle needs completed ones, so it
// stops with not_enough_data. Each session with 5 errors in 5 calls still yields one error-rate
// weakness and one threshold edit, which gives the totals of 2.
TEST_F(MetaRoutesTest, UnfinishedSessionsAreNotAnalysedByTheCycle) {
  seed(session_with({.errors = 5, .calls = 5}, "r", SessionStatus::Running));
  seed(session_with({.errors = 5, .calls = 5}, "x", SessionStatus::Cancelled));
  sdk::Json r = call("POST", "/api/v1/meta/improve");
  EXPECT_EQ(r["status"], "not_enough_data");
  EXPECT_EQ(r["sessions_available"], 2);
  // The weakness list and the proposals look at every session.
  sdk::Json w = call("GET", "/api/v1/meta/weaknesses");
  EXPECT_EQ(w["total"], 2);
  EXPECT_EQ(w["session_count"], 2);
  EXPECT_EQ(w["completed_sessions"], 0);
  EXPECT_EQ(call("GET", "/api/v1/meta/edits")["total"], 2);
  EXPECT_EQ(call("GET", "/api/v1/meta/ab-tests"),
            (sdk::Json{{"ab_tests", sdk::Json::array()},
                       {"message", "A/B testing requires 2+ completed sessions with different harness configs"},
                       {"sessions_available", 2},
                       {"total", 0}}));
}

// Session b is Failed yet is analysed, and completed_sessions later reads 3. a gives a critical
// error rate (6/8 = 75%) and a pressure warning, b a warning rate (4/10) and pressure info, and c
// nothing. That makes 4 instances in 2 pattern groups, and each group here shows the higher
// severity of its two instances.
TEST_F(MetaRoutesTest, CycleGroupsInstancesByPattern) {
  seed(session_with({.errors = 6, .calls = 8, .detections = 1, .pressure = {0.9}}, "a"));                   // critical + warning
  seed(session_with({.errors = 4, .calls = 10, .detections = 1, .pressure = {0.75}}, "b", SessionStatus::Failed));  // warning + info
  seed(session_with({.detections = 1}, "c"));                                                                // nothing
  sdk::Json r = call("POST", "/api/v1/meta/improve");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["sessions_analyzed"], 3);
  EXPECT_EQ(r["weaknesses_found"], 4);
  EXPECT_EQ(r["message"], "Analyzed 3 sessions, found 4 weakness patterns");
  ASSERT_EQ(r["weaknesses"].size(), 2u);
  for (const auto& g : r["weaknesses"]) {
    EXPECT_EQ(g["count"], 2);
    EXPECT_EQ(g["instances"].size(), 2u);
    EXPECT_EQ(g["severity"], g["pattern"] == "high_tool_error_rate" ? "critical" : "warning") << g["pattern"];
  }

  // Two reads of the edits on the same store: ids are fresh on every read, so 2 + 2 = 4 are
  // distinct, while the rest of each edit stays the same.
  sdk::Json first = call("GET", "/api/v1/meta/edits");
  sdk::Json second = call("GET", "/api/v1/meta/edits");
  ASSERT_EQ(first["total"], 2);
  ASSERT_EQ(first["completed_sessions"], 3);
  // The same proposals on an unchanged store, each with a new id; accepting
  // or rejecting one changes nothing.
  auto without_ids = [](sdk::Json edits) {
    // Strips the id and serialises each edit so the two lists compare as multisets whatever their
    // order.
    std::multiset<std::string> out;
    for (sdk::Json& e : edits) {
      EXPECT_TRUE(e.contains("id"));
      e.erase("id");
      out.insert(sdk::to_json_text(e));
    }
    return out;
  };
  std::set<std::string> ids;
  for (const sdk::Json* r : {&first, &second})
    for (const auto& e : (*r)["edits"]) ids.insert(e["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(without_ids(first["edits"]), without_ids(second["edits"]));
  const std::string id = first["edits"][0]["id"].get<std::string>();
  // Accepting and then rejecting the same id answers with that id and leaves the proposals as they
  // were.
  EXPECT_EQ(call("POST", "/api/v1/meta/edits/" + id + "/accept")["accepted"], id);
  EXPECT_EQ(call("POST", "/api/v1/meta/edits/" + id + "/reject")["rejected"], id);
  EXPECT_EQ(without_ids(call("GET", "/api/v1/meta/edits")["edits"]), without_ids(first["edits"]));
  // One detection per seeded session gives 3 in total.
  EXPECT_EQ(call("GET", "/api/v1/meta/weaknesses")["total_detections"], 3);
}

// Sessions with one detection and no calls, errors or pressure trip no rule, so the cycle finds no
// weakness patterns.
TEST_F(MetaRoutesTest, CleanSessionsGiveAnEmptyCycle) {
  for (const char* id : {"a", "b", "c"}) seed(session_with({.detections = 1}, id));
  sdk::Json r = call("POST", "/api/v1/meta/improve");
  EXPECT_EQ(r["weaknesses"], sdk::Json::array());
  EXPECT_EQ(r["weaknesses_found"], 0);
  EXPECT_EQ(r["message"], "Analyzed 3 sessions, found 0 weakness patterns");
}

}  // namespace
}  // namespace zevra::server
