// Observation groups and their one-line descriptions.

#include <gtest/gtest.h>

#include "analysis/observation_summary.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

// The value is taken without a check, so every row below must be valid JSON.
Json parsed(std::string_view text) { return sdk::parse_json(text).value(); }

TEST(ObservationSummary, Descriptions) {
  // Halves round to even: 0.5 gives 0 and 2.5 gives 2, while 980.6 gives 981. Counts must be
  // non-negative integers: 5000.0, -4, true and "8" all read as 0. Communication reads
  // message_count, not total_messages. Memory keeps the sign of a negative ratio. An unknown or
  // differently cased dimension gives "name: compact JSON" with sorted keys. A missing dimension
  // or a non-object gives "unknown".
  const std::pair<const char*, const char*> rows[] = {
      {R"({"dimension":"latency","count":3,"p50_ms":120.4,"p95_ms":980.6})", "Latency: 3 calls, p50=120ms, p95=981ms"},
      {R"({"dimension":"latency","count":3,"p50_ms":0.5,"p95_ms":2.5})", "Latency: 3 calls, p50=0ms, p95=2ms"},
      {R"({"dimension":"token","total_tokens":5000,"cache_hit_rate":0.25})", "Token usage: 5000 total tokens, 25% cache hit rate"},
      {R"({"dimension":"token","total_tokens":5000.0,"cache_hit_rate":0.25})", "Token usage: 0 total tokens, 25% cache hit rate"},
      {R"({"dimension":"token","total_tokens":-4,"cache_hit_rate":"x"})", "Token usage: 0 total tokens, 0% cache hit rate"},
      {R"({"dimension":"cost","cost_per_turn":0.0123,"total_cost":0.5})", "Cost: $0.0123 per turn, $0.5000 total"},
      {R"({"dimension":"accuracy","lint_errors":2,"test_pass_rate":0.9})", "Accuracy: 2 lint errors, 90% test pass rate"},
      {R"({"dimension":"security","issues_found":1,"secret_leaks":3})", "Security: 1 issues, 3 potential secret leaks"},
      {R"({"dimension":"reliability","total_ops":8,"error_rate":0.125})", "Reliability: 8 operations, 12.5% error rate"},
      {R"({"dimension":"context_quality","unique_files":4,"redundancy_ratio":0.5})", "Context: 4 unique files tracked, 50% redundancy"},
      {R"({"dimension":"orch","active_agents":2,"total_forks":1})", "Orchestration: 2 agents, 1 forks"},
      {R"({"dimension":"comm","total_messages":4})", "Communication: 0 agent messages"},
      {R"({"dimension":"compliance","violations":-1})", "Compliance: 0 policy violations detected"},
      {R"({"dimension":"memory","usage_pct":-0.5})", "Memory: -50% context window used"},
      {R"({"dimension":"memory","usage_pct":-1})", "Memory: -100% context window used"},
      {R"({"dimension":"comm","message_count":true})", "Communication: 0 agent messages"},
      {R"({"dimension":"reliability","total_ops":"8","error_rate":false})", "Reliability: 0 operations, 0.0% error rate"},
      {R"({"dimension":"diversity","similarity_score":1})", "Diversity: 100% output similarity (lower is better)"},
      {R"({"dimension":"custom","x":1})", R"(custom: {"dimension":"custom","x":1})"},
      {R"({"dimension":"Latency","count":3})", R"(Latency: {"count":3,"dimension":"Latency"})"},
      {R"({"count":3})", R"(unknown: {"count":3})"},
      {R"([1,2])", R"(unknown: [1,2])"},
  };
  for (const auto& [obs, text] : rows) EXPECT_EQ(describe_observation(parsed(obs)), text) << obs;
}

TEST(ObservationSummary, GroupsWithNewestSamples) {
  std::vector<Json> list;
  // Counts 1 to 7 let the test check which samples are kept and in what order.
  for (int i = 1; i <= 7; ++i) list.push_back(Json{{"dimension", "latency"}, {"count", i}});
  list.push_back(Json{{"dimension", "token"}, {"total_tokens", 9}});
  // A numeric dimension, a missing dimension and a bare string are all skipped, so only the
  // latency and token groups remain.
  list.push_back(Json{{"dimension", 5}});
  list.push_back(Json{{"no_dimension", true}});
  list.push_back(Json("latency"));
  const Json groups = group_observations_by_dimension(list);
  ASSERT_EQ(groups.size(), 2u);
  // The groups come back in no guaranteed order, so each one is picked out by its name.
  const Json& lat = groups[0]["dimension"] == "latency" ? groups[0] : groups[1];
  const Json& tok = groups[0]["dimension"] == "latency" ? groups[1] : groups[0];
  EXPECT_EQ(lat["count"], 7);
  // "latest" is the last observation pushed for the dimension, here the one with count 7.
  EXPECT_EQ(lat["latest"], list[6]);
  ASSERT_EQ(lat["samples"].size(), 5u);
  // At most five samples are kept, newest first: counts 7, 6, 5, 4, 3.
  for (int n = 0; n < 5; ++n) EXPECT_EQ(lat["samples"][n]["count"], 7 - n);
  // The description comes from the latest sample. It has no p50 or p95, so both read as 0ms.
  EXPECT_EQ(lat["description"], "Latency: 7 calls, p50=0ms, p95=0ms");
  EXPECT_EQ(tok["count"], 1);
  EXPECT_EQ(tok["samples"].size(), 1u);
  EXPECT_EQ(tok["samples"][0], tok["latest"]);

  EXPECT_EQ(text_of(group_observations_by_dimension({})), "[]");
  const std::vector<Json> undimensioned = {Json{{"dimension", nullptr}}, Json(3)};
  // Observations with a null dimension, or that are not objects at all, form no group.
  EXPECT_EQ(text_of(group_observations_by_dimension(undimensioned)), "[]");
}

}  // namespace
}  // namespace zevra::server::sessions
