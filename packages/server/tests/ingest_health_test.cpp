/*
 * Checks `compute_health_dimensions`, which scores nine health dimensions from a list of JSON
 * observations, together with `overall_health`, which combines them into one number. It also
 * covers `health_object`, which renders both as JSON, and `health_score_from_object`, which reads
 * that JSON back into an `sdk::HealthScore`. A dimension left unmeasured stays at 1.0, so every
 * row compares against the all-ones baseline.
 */
#include "routes/ingest/health_dimensions.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {
namespace {

using sdk::Json;

// Flags text that fails to parse as a test failure and returns a null Json, so a typo in a row
// cannot pass unnoticed.
Json parse(std::string_view text) {
  auto v = sdk::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

std::vector<Json> list(std::initializer_list<std::string_view> texts) {
  std::vector<Json> out;
  for (auto t : texts) out.push_back(parse(t));
  return out;
}

// The result for an empty list, and the baseline every other case changes one field of.
sdk::HealthDimensions all_ones() {
  sdk::HealthDimensions d;
  d.token_efficiency = d.latency = d.cost = d.accuracy = d.orchestration = d.security = d.reliability =
      d.context_quality = d.compliance = 1.0;
  return d;
}

// With no observations, the optional communication, memory and diversity flags stay false.
TEST(IngestHealth, EmptyListIsHealthy) {
  const sdk::HealthDimensions d = compute_health_dimensions({});
  EXPECT_EQ(d, all_ones());
  EXPECT_FALSE(d.communication || d.memory || d.diversity);
  EXPECT_EQ(overall_health(d), 1.0);
}

TEST(IngestHealth, DimensionScores) {
  struct Row {
    std::vector<Json> observations;
    // A pointer to a member lets one table check any dimension field.
    double sdk::HealthDimensions::*field;
    double expected;
  };
  using D = sdk::HealthDimensions;
  // The rows fit a floor at 0 and no cap at 1: cost 0.5 gives 0.75, 3 gives 0, -1 gives 1.5;
  // latency avg_ms 2500 gives 0.5. Only the exact lowercase dimension name, a string dimension and
  // a numeric value count; a string "0.5" is skipped.
  const Row rows[] = {
      {list({R"({"dimension":"token","cache_hit_rate":0.2})", R"({"dimension":"token","cache_hit_rate":0.6})",
             R"({"dimension":"token"})"}),
       &D::token_efficiency, 0.6},
      {list({R"({"dimension":"token","cache_hit_rate":1})"}), &D::token_efficiency, 1.0},
      {list({R"({"dimension":"token","cache_hit_rate":0.3})", R"({"dimension":"token","cache_hit_rate":"0.5"})"}),
       &D::token_efficiency, 0.3},
      {list({R"({"dimension":"token","cache_hit_rate":-2})"}), &D::token_efficiency, -2.0},
      {list({R"({"dimension":"latency","avg_ms":2500})"}), &D::latency, 0.5},
      {list({R"({"dimension":"latency","avg_ms":10000})"}), &D::latency, 0.0},
      {list({R"({"dimension":"latency","p50_ms":9000,"p95_ms":9000})"}), &D::latency, 1.0},
      {list({R"({"dimension":"cost","cost_per_turn":0.5})"}), &D::cost, 0.75},
      {list({R"({"dimension":"cost","cost_per_turn":3})"}), &D::cost, 0.0},
      {list({R"({"dimension":"cost","cost_per_turn":-1})"}), &D::cost, 1.5},
      {list({R"({"dimension":"orchestration","multi_agent_score":0.2})"}), &D::orchestration, 0.2},
      {list({R"({"dimension":"orch","multi_agent_score":0.2})"}), &D::orchestration, 1.0},
      {list({R"({"dimension":"security","issues_found":0})"}), &D::security, 1.0},
      {list({R"({"dimension":"security","issues_found":3})"}), &D::security, 0.7},
      {list({R"({"dimension":"security","issues_found":3})", R"({"dimension":"security","issues_found":2.0})"}),
       &D::security, 0.7},
      {list({R"({"dimension":"security","issues_found":-1})"}), &D::security, 1.0},
      {list({R"({"dimension":"security","issues_found":3})", R"({"dimension":"security","issues_found":0})"}),
       &D::security, 1.0},
      {list({R"({"dimension":"security","alert":"x"})"}), &D::security, 1.0},
      {list({R"({"dimension":"context_quality","context_ratio":0.25})"}), &D::context_quality, 0.75},
      {list({R"({"dimension":"context_quality","context_ratio":1.5})"}), &D::context_quality, 0.0},
      // Observations that do not count.
      {list({R"({"dimension":"Token","cache_hit_rate":0.1})", R"({"cache_hit_rate":0.1})", R"([1,2])", R"("token")",
             R"({"dimension":["token"],"cache_hit_rate":0.1})", R"({"dimension":"token","cache_hit_rate":null})"}),
       &D::token_efficiency, 1.0},
      // Dimensions that nothing measures.
      {list({R"({"dimension":"accuracy","accuracy":0.1})"}), &D::accuracy, 1.0},
      {list({R"({"dimension":"reliability","reliability":0.1})"}), &D::reliability, 1.0},
      {list({R"({"dimension":"compliance","compliance":0.1})"}), &D::compliance, 1.0},
  };
  for (const Row& r : rows) {
    std::string trace;
    // Writes the row's observations into the trace, since the rows have no names.
    for (const Json& o : r.observations) trace += sdk::to_json_text(o) + " ";
    SCOPED_TRACE(trace);
    const sdk::HealthDimensions d = compute_health_dimensions(r.observations);
    EXPECT_EQ(d.*(r.field), r.expected);
    // Setting the tested field back to 1.0 and comparing with all ones checks every other
    // dimension in one assertion.
    sdk::HealthDimensions others = d;
    others.*(r.field) = 1.0;
    EXPECT_EQ(others, all_ones());  // nothing else moved
  }
}

TEST(IngestHealth, OverallScoreFigures) {
  sdk::HealthDimensions d = all_ones();
  d.cost = 0.75;
  // Exact equality pins the weighted average down to its last double bit.
  EXPECT_EQ(overall_health(d), 0.9709302325581395);
  d = all_ones();
  d.token_efficiency = 0.5;
  EXPECT_EQ(overall_health(d), 0.930232558139535);
  // The weights sum to 0.8599999999999999 in floating point: with every score
  // 1.0 the quotient is exactly 1.0, and a score of 0 drops its weight.
  d = all_ones();
  d.security = 0.0;
  EXPECT_EQ(overall_health(d), 0.8604651162790697);
  // The text form must keep all 16 digits so that a stored score reads back equal.
  EXPECT_EQ(sdk::to_json_text(sdk::json_number(overall_health(d))), "0.8604651162790697");
}

// Round-trips a health object into a stored record and checks how a score that is not finite is
// handled on the way.
TEST(IngestHealth, HealthObjectAndStoredScore) {
  sdk::HealthDimensions d = all_ones();
  d.cost = 0.75;
  const Json h = health_object(d, overall_health(d));
  // Dimensions are nested and keys are sorted; trend is always "stable" here.
  EXPECT_EQ(sdk::to_json_text(h),
            "{\"dimensions\":{\"accuracy\":1.0,\"compliance\":1.0,\"context_quality\":1.0,\"cost\":0.75,"
            "\"latency\":1.0,\"orchestration\":1.0,\"reliability\":1.0,\"security\":1.0,\"token_efficiency\":1.0},"
            "\"overall\":0.9709302325581395,\"trend\":\"stable\"}");

  const sdk::HealthScore s = health_score_from_object("agent-9", h);
  EXPECT_EQ(s.agent_id, "agent-9");
  EXPECT_EQ(s.overall, 0.9709302325581395);
  EXPECT_EQ(s.dimensions, d);
  EXPECT_EQ(s.trend, sdk::HealthTrend::Stable);
  // The record's own serializer spells the trend "Stable", unlike the object's "stable".
  EXPECT_EQ(s.serialize().at("trend"), "Stable");

  // A score that is not finite is null in the object and 1.0 in the record.
  d.token_efficiency = std::numeric_limits<double>::quiet_NaN();
  const Json nan_object = health_object(d, overall_health(d));
  EXPECT_TRUE(nan_object.at("dimensions").at("token_efficiency").is_null());
  EXPECT_TRUE(nan_object.at("overall").is_null());
  // Reading the object back turns each null into 1.0 and leaves the finite fields unchanged.
  const sdk::HealthScore back = health_score_from_object("a", nan_object);
  EXPECT_EQ(back.dimensions.token_efficiency, 1.0);
  EXPECT_EQ(back.overall, 1.0);
  EXPECT_EQ(back.dimensions.cost, 0.75);
}

}  // namespace
}  // namespace zevra::server::ingest
