// Session statistics: token and cost figures, tool figures, context figures.

#include <gtest/gtest.h>

#include <limits>

#include "analysis/session_statistics.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

TEST(SessionStatistics, NewSession) {
  // With every count at zero, the token figures are marked estimated. The prices come from the
  // default row: 3.0 and 15.0 per million. With no pressure readings the status is "healthy".
  const SessionSnapshot s;
  EXPECT_EQ(text_of(token_analysis(s)),
            R"j({"cache_hit_pct":0.0,"cache_read_tokens":0,"cache_savings_usd":0.0,"cache_write_tokens":0,"data_source":"estimated (heuristic — use transcript hook for precision)","effective_cost_usd":0.0,"gross_cost_usd":0.0,"input_price_per_1m":3.0,"input_tokens":0,"is_estimated":true,"output_price_per_1m":15.0,"output_to_input_ratio":0.0,"output_tokens":0,"tokens_per_event":0.0,"total_tokens":0})j");
  EXPECT_EQ(text_of(tool_summary(s)),
            R"({"by_tool":[],"error_rate_pct":0.0,"total_calls":0,"total_duration_ms":0,"total_errors":0,"unique_tools":0})");
  EXPECT_EQ(text_of(context_analysis(s)),
            R"({"avg_pressure_pct":0.0,"max_pressure_pct":0.0,"pressure_history":[],"pressure_readings":0,"status":"healthy"})");
  EXPECT_EQ(text_of(session_summary(s)),
            R"({"subagents_spawned":0,"total_detections":0,"total_events":0,"total_interventions":0,"total_observations":0,"total_strategies":0,"user_prompts":0})");
}

TEST(SessionStatistics, TokenFiguresKeepFloatDigits) {
  SessionSnapshot s;
  s.total_input_tokens = 10000;
  s.total_output_tokens = 2000;
  s.total_cache_read = 5000;
  s.model_name = "claude-sonnet-4";
  s.event_count = 3;
  // Gross is 10000 × 0.000003 + 2000 × 0.000015 = 0.06. Savings are 5000 × 0.000003 × 0.9 =
  // 0.0135. Effective cost is 0.06 − 0.0135 = 0.0465. The hit rate is 5000/10000 = 50%. The ratio
  // is 2000/10000 = 0.2. Total tokens are input plus output only (12000), and per event that is
  // 12000/3 = 4000.
  const Json t = token_analysis(s);
  EXPECT_EQ(text_of(t["cache_hit_pct"]), "50.0");
  EXPECT_EQ(text_of(t["gross_cost_usd"]), "0.060000000000000005");
  EXPECT_EQ(text_of(t["cache_savings_usd"]), "0.013500000000000002");
  EXPECT_EQ(text_of(t["effective_cost_usd"]), "0.0465");
  EXPECT_EQ(t["is_estimated"], false);
  EXPECT_EQ(t["data_source"], "transcript");
  EXPECT_EQ(text_of(t["output_to_input_ratio"]), "0.2");
  EXPECT_EQ(text_of(t["tokens_per_event"]), "4000.0");
  EXPECT_EQ(t["total_tokens"], 12000);

  s.model_name = "claude-3-haiku";
  EXPECT_EQ(text_of(token_analysis(s)["input_price_per_1m"]), "0.7999999999999999");
}

TEST(SessionStatistics, CacheEdgeCases) {
  SessionSnapshot s;
  s.total_cache_read = 1000;  // no input at all
  const Json t = token_analysis(s);
  // With zero input, the hit rate and the output ratio are reported as 0 rather than dividing by
  // zero.
  EXPECT_EQ(text_of(t["cache_hit_pct"]), "0.0");
  EXPECT_EQ(text_of(t["output_to_input_ratio"]), "0.0");
  // Savings are still subtracted from a gross of zero, so the effective cost goes negative.
  EXPECT_LT(t["effective_cost_usd"].get<double>(), 0.0);
  EXPECT_EQ(t["effective_cost_usd"].get<double>(), -(1000.0 * 0.000003 * 0.9));

  SessionSnapshot w;
  w.total_cache_write = 10;
  // A cache write alone is enough to mark the figures as coming from the transcript.
  EXPECT_EQ(token_analysis(w)["is_estimated"], false);
  EXPECT_EQ(token_analysis(w)["data_source"], "transcript");
}

TEST(SessionStatistics, ToolFigures) {
  SessionSnapshot s;
  s.tool_counts = {{"Read", 4}, {"Bash", 6}};
  s.tool_errors = {{"Read", 1}, {"Ghost", 2}};  // a tool with errors but no calls
  s.total_tool_duration_ms = 777;
  // The errors of "Ghost" count toward the total (1 + 2 = 3) and the 3/10 = 30% rate. "Ghost"
  // itself appears in neither by_tool nor unique_tools, because only tools with calls are listed.
  const Json t = tool_summary(s);
  EXPECT_EQ(t["total_calls"], 10);
  EXPECT_EQ(t["total_errors"], 3);
  EXPECT_EQ(t["unique_tools"], 2);
  EXPECT_EQ(t["total_duration_ms"], 777);
  EXPECT_EQ(text_of(t["error_rate_pct"]), "30.0");
  ASSERT_EQ(t["by_tool"].size(), 2u);
  // by_tool has no guaranteed order, so each entry is matched by tool name.
  for (const Json& e : t["by_tool"]) {
    if (e["tool"] == "Read") {
      // Read has 1 error in 4 calls (25%) and makes up 4 of the 10 calls (40%).
      EXPECT_EQ(text_of(e), R"({"calls":4,"error_rate_pct":25.0,"errors":1,"pct_of_total":40.0,"tool":"Read"})");
    } else {
      EXPECT_EQ(text_of(e), R"({"calls":6,"error_rate_pct":0.0,"errors":0,"pct_of_total":60.0,"tool":"Bash"})");
    }
  }
}

TEST(SessionStatistics, ContextFigures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> readings;
    const char* avg;
    const char* max;
    const char* history;
    const char* status;
  };
  const Case cases[] = {
      {{0.5, 0.9, 0.7}, "69.99999999999999", "90.0", "[50,90,70]", "critical"},
      {{0.65, 0.65}, "65.0", "65.0", "[65,65]", "warning"},
      // The peak limit is strict; the mean of 0.85 is still above 0.6.
      {{0.85}, "85.0", "85.0", "[85]", "warning"},
      {{0.6, 0.6}, "60.0", "60.0", "[60,60]", "healthy"},
      {{1.5, -0.2, 0.29}, "53.0", "150.0", "[150,0,28]", "critical"},
      {{-0.5}, "-50.0", "0.0", "[0]", "healthy"},
      {{nan, 0.3}, "null", "30.0", "[0,30]", "healthy"},
  };
  for (const Case& c : cases) {
    SessionSnapshot s;
    s.context_pressure_history = c.readings;
    const Json a = context_analysis(s);
    SCOPED_TRACE(c.history);
    EXPECT_EQ(text_of(a["avg_pressure_pct"]), c.avg);
    EXPECT_EQ(text_of(a["max_pressure_pct"]), c.max);
    EXPECT_EQ(text_of(a["pressure_history"]), c.history);
    EXPECT_EQ(a["pressure_readings"], c.readings.size());
    EXPECT_EQ(a["status"], c.status);
  }
}

TEST(SessionStatistics, SessionCounts) {
  SessionSnapshot s;
  s.event_count = 1500;
  s.subagent_count = 2;
  s.user_prompt_count = 3;
  // Only the sizes of these lists are reported, so default-constructed elements are enough.
  s.detections.resize(4);
  s.interventions.resize(5);
  s.observations.resize(6);
  s.strategy_outcomes.resize(7);
  EXPECT_EQ(text_of(session_summary(s)),
            R"({"subagents_spawned":2,"total_detections":4,"total_events":1500,"total_interventions":5,"total_observations":6,"total_strategies":7,"user_prompts":3})");
}

}  // namespace
}  // namespace zevra::server::sessions
