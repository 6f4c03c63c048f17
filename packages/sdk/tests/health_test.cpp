/*
 * Checks HealthScore, HealthDimensions and HealthTrend against their JSON forms. serialize yields
 * a Json value that prints with sorted keys and writes absent optional dimension scores as null;
 * deserialize reads such values back or refuses them. sample builds a baseline score that tests
 * then change, and kDims is the printed dimensions object of that baseline. The read tests cover
 * accepted object and array shapes, trend forms and refused inputs. The last test pins the trend
 * names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zevra/sdk/health.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::sdk {
namespace {

// Parses test text for a reader. A failed parse fails the test and yields a default Json, so the
// test can continue.
Json js(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// The baseline sets all nine required dimensions to 1.0 and leaves communication, memory and
// diversity unset. kDims shows those three as null.
HealthScore sample() {
  HealthScore s;
  s.agent_id = "agent-1";
  s.overall = 0.85;
  HealthDimensions& d = s.dimensions;
  d.token_efficiency = d.latency = d.cost = d.accuracy = d.orchestration = 1.0;
  d.security = d.reliability = d.context_quality = d.compliance = 1.0;
  s.trend = HealthTrend::Stable;
  return s;
}

// The printed dimensions of sample(): keys sorted alphabetically, required scores written as 1.0,
// and the three unset scores as null.
const char* kDims =
    R"x({"accuracy":1.0,"communication":null,"compliance":1.0,"context_quality":1.0,"cost":1.0,"diversity":null,"latency":1.0,"memory":null,"orchestration":1.0,"reliability":1.0,"security":1.0,"token_efficiency":1.0})x";

// The top level is sorted too, so dimensions falls between agent_id and overall. The trend prints
// as its name string.
TEST(HealthScoreWrite, SortedKeysNullForAbsentScores) {
  EXPECT_EQ(to_json_text(sample().serialize()),
            std::string(R"x({"agent_id":"agent-1","dimensions":)x") + kDims + R"x(,"overall":0.85,"trend":"Stable"})x");
}

// Scores follow the same number rule as event ratios: 1e16 gets an exponent, 0.00001 and 0.0 stay
// plain, and NaN becomes null. overall is a required member, so the NaN written here leaves the
// text unreadable.
TEST(HealthScoreWrite, NumbersByTheNumberRuleAndNonFiniteAsNull) {
  HealthScore s = sample();
  s.overall = std::nan("");
  s.dimensions.latency = 1e16;
  s.dimensions.cost = 0.00001;
  s.dimensions.memory = 0.0;
  s.trend = HealthTrend::Degrading;
  const std::string text = to_json_text(s.serialize());
  EXPECT_NE(text.find(R"x("overall":null)x"), std::string::npos) << text;
  EXPECT_NE(text.find(R"x("latency":1e+16)x"), std::string::npos) << text;
  EXPECT_NE(text.find(R"x("cost":0.00001)x"), std::string::npos) << text;
  EXPECT_NE(text.find(R"x("memory":0.0)x"), std::string::npos) << text;
  EXPECT_NE(text.find(R"x("trend":"Degrading")x"), std::string::npos) << text;
  // A score written as null does not read back.
  EXPECT_FALSE(HealthScore::deserialize(js(text)).ok());
}

// Round trips must be exact, including 0.1 + 0.2, which is not 0.3, and a very small diversity
// value. The signbit check catches a lost negative zero in memory, because -0.0 compares equal to
// 0.0 and would pass EXPECT_EQ alone.
TEST(HealthScoreRead, RoundTrips) {
  std::vector<HealthScore> scores = {sample()};
  HealthScore full = sample();
  full.dimensions.communication = 0.5;
  full.dimensions.memory = -0.0;
  full.dimensions.diversity = 1e-7;
  full.trend = HealthTrend::Improving;
  full.overall = 0.1 + 0.2;
  scores.push_back(full);
  for (const auto& s : scores) {
    auto back = HealthScore::deserialize(js(to_json_text(s.serialize())));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(std::signbit(back->dimensions.memory.value_or(1.0)), std::signbit(s.dimensions.memory.value_or(1.0)));
  }
}

TEST(HealthScoreRead, AcceptedForms) {
  // The twelve-entry array form has null at the sixth, tenth and twelfth places, where the unset
  // optional scores sit. This order is not the sorted key order used in kDims.
  const std::string dims12 = "[1.0,1.0,1.0,1.0,1.0,null,1.0,1.0,1.0,null,1.0,null]";
  struct Case {
    std::string json;
    HealthScore expected;
  };
  HealthScore one = sample();
  one.overall = 1.0;
  HealthScore with_memory = sample();
  with_memory.dimensions.memory = 2.0;
  HealthScore degrading = sample();
  degrading.trend = HealthTrend::Degrading;
  // These forms are accepted: an integer overall, extra keys at either level, absent optional
  // scores, and a whole-score array whose dimensions may be an array or an object. A trend may
  // also be given as an object whose single key is the name, with a null value.
  const std::vector<Case> cases = {
      // Integer overall.
      {std::string(R"x({"agent_id":"agent-1","dimensions":)x") + kDims + R"x(,"overall":1,"trend":"Stable"})x", one},
      // Extra keys at both levels; missing optional scores.
      {R"x({"x":1,"agent_id":"agent-1","overall":0.85,"trend":"Stable","dimensions":{"token_efficiency":1,"latency":1,"cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1,"extra":"y"}})x",
       sample()},
      {R"x({"agent_id":"agent-1","overall":0.85,"trend":"Stable","dimensions":{"token_efficiency":1,"latency":1,"cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1,"memory":2}})x",
       with_memory},
      // Array forms.
      {R"x(["agent-1",0.85,)x" + dims12 + R"x(,"Stable"])x", sample()},
      {std::string(R"x(["agent-1",0.85,)x") + kDims + R"x(,"Stable"])x", sample()},
      // Trend forms.
      {std::string(R"x({"agent_id":"agent-1","dimensions":)x") + kDims + R"x(,"overall":0.85,"trend":"Degrading"})x",
       degrading},
      {std::string(R"x({"agent_id":"agent-1","dimensions":)x") + kDims + R"x(,"overall":0.85,"trend":{"Stable":null}})x",
       sample()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = HealthScore::deserialize(js(c.json));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// These inputs are refused. They include roots that are not containers, a required member that is
// missing or null, and wrong types. Keys or trend names differing in case are refused, as are
// unknown trends. Trend objects that are empty, hold two keys or hold a non-null value fail, as do
// arrays of the wrong length at either level. Each case only has to fail; its error text is not
// checked.
TEST(HealthScoreRead, RefusedForms) {
  const std::string head = R"x({"agent_id":"agent-1","overall":0.85,)x";
  const std::string dims = std::string(R"x("dimensions":)x") + kDims;
  const std::string good_trend = R"x("trend":"Stable")x";
  const std::vector<std::string> cases = {
      "null", "1", R"x("agent-1")x", "true", "[]",
      // Missing members.
      R"x({"overall":0.85,)x" + dims + "," + good_trend + "}",
      R"x({"agent_id":"a",)x" + dims + "," + good_trend + "}",
      head + good_trend + "}",
      head + dims + "}",
      // Wrong types.
      R"x({"agent_id":5,"overall":0.85,)x" + dims + "," + good_trend + "}",
      R"x({"agent_id":"a","overall":null,)x" + dims + "," + good_trend + "}",
      R"x({"agent_id":"a","overall":"0.85",)x" + dims + "," + good_trend + "}",
      head + R"x("dimensions":null,)x" + good_trend + "}",
      head + R"x("dimensions":"x",)x" + good_trend + "}",
      // Keys match case exactly.
      R"x({"Agent_id":"a","overall":0.85,)x" + dims + "," + good_trend + "}",
      // Dimensions: a required score missing, null or of another type; an optional one of another type.
      head + good_trend +
          R"x(,"dimensions":{"token_efficiency":1,"cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1}})x",
      head + good_trend +
          R"x(,"dimensions":{"token_efficiency":1,"latency":null,"cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1}})x",
      head + good_trend +
          R"x(,"dimensions":{"token_efficiency":1,"latency":"1","cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1}})x",
      head + good_trend +
          R"x(,"dimensions":{"token_efficiency":1,"latency":1,"cost":1,"accuracy":1,"orchestration":1,"security":1,"reliability":1,"context_quality":1,"compliance":1,"memory":"x"}})x",
      // Dimension arrays of the wrong length, or null at a required place.
      head + good_trend + R"x(,"dimensions":[1,1,1,1,1,null,1,1,1,null,1]})x",
      head + good_trend + R"x(,"dimensions":[1,1,1,1,1,null,1,1,1,null,1,null,1]})x",
      head + good_trend + R"x(,"dimensions":[null,1,1,1,1,null,1,1,1,null,1,null]})x",
      // Trends.
      head + dims + R"x(,"trend":"stable"})x",
      head + dims + R"x(,"trend":"Rising"})x",
      head + dims + R"x(,"trend":null})x",
      head + dims + R"x(,"trend":1})x",
      head + dims + R"x(,"trend":{"Stable":1}})x",
      head + dims + R"x(,"trend":{"Stable":null,"Improving":null}})x",
      head + dims + R"x(,"trend":{"stable":null}})x",
      head + dims + R"x(,"trend":{}})x",
      head + dims + R"x(,"trend":["Stable"]})x",
      // Score arrays of the wrong length.
      std::string(R"x(["a",0.85,)x") + kDims + "]",
      std::string(R"x(["a",0.85,)x") + kDims + R"x(,"Stable",1])x",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto r = HealthScore::deserialize(js(text));
    EXPECT_FALSE(r.ok());
  }
}

// For each trend, name_of, serialize and deserialize_health_trend agree. The name is written as a
// plain JSON string and reads back to the same value.
TEST(HealthTrendName, NamesAndReader) {
  struct Case {
    HealthTrend t;
    const char* name;
  };
  const Case cases[] = {{HealthTrend::Improving, "Improving"},
                        {HealthTrend::Stable, "Stable"},
                        {HealthTrend::Degrading, "Degrading"}};
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.t), c.name);
    EXPECT_EQ(to_json_text(serialize(c.t)), std::string("\"") + c.name + "\"");
    auto back = deserialize_health_trend(serialize(c.t));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.t);
  }
}

}  // namespace
}  // namespace zevra::sdk
