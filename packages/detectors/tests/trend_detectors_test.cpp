// Cost anomaly, runaway cost, goal drift, variety collapse and output degradation.
#include <gtest/gtest.h>

#include "detector_test_support.hpp"
#include "zevra/detectors/cost_anomaly_detector.hpp"
#include "zevra/detectors/goal_drift_detector.hpp"
#include "zevra/detectors/output_degradation_detector.hpp"
#include "zevra/detectors/runaway_cost_detector.hpp"
#include "zevra/detectors/variety_collapse_detector.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using sdk::Json;
using sdk::Severity;

// Builds one observation per value, each an object whose only member is key with that number.
std::vector<Json> series(const char* key, const std::vector<double>& values) {
  std::vector<Json> out;
  for (double v : values) out.push_back(Json{{key, v}});
  return out;
}

// The expected outcome of one detect call; reported false means no issue, and the other fields are
// then ignored.
struct Expect {
  bool reported;
  Severity severity;
  double confidence;
  const char* description;
  const char* evidence;
};

void check(const std::vector<sdk::DetectedIssue>& issues, const Expect& e) {
  if (!e.reported) {
    EXPECT_TRUE(issues.empty());
    return;
  }
  // ASSERT inside this helper returns only from check, so the calling loop goes on to the next
  // case.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].severity, e.severity);
  EXPECT_DOUBLE_EQ(issues[0].confidence, e.confidence);
  EXPECT_EQ(issues[0].description, e.description);
  EXPECT_EQ(issues[0].evidence, e.evidence);
}

// A shared expectation for the cases that must produce no issue.
constexpr Expect kNone{false, Severity::Info, 0, "", ""};

// --- cost anomaly -----------------------------------------------------------

TEST(CostAnomalyDetector, SpikeAgainstFirstFiveBaseline) {
  // With threshold 3.0 the baseline is the mean of the first five costs, and only the last cost is
  // compared with it. A ratio strictly above 3 reports; 5 is still a Warning while 6 is an Error.
  // Fewer than five costs, or a baseline of zero or below, gives nothing. Confidence is 1.0 from
  // ratio 4 up, and 3.5 gives 2.5 / 3. Costs print with four decimals and the ratio with one, so
  // 100 against 20.8 is 4.8077 and shows 4.8.
  const std::pair<std::vector<double>, Expect> cases[] = {
      {{1, 1, 1, 1, 1, 4}, {true, Severity::Warning, 1.0, "Cost spike: $4.0000 vs avg $1.0000", "Cost 4.0x baseline"}},
      {{1, 1, 1, 1, 1, 6}, {true, Severity::Error, 1.0, "Cost spike: $6.0000 vs avg $1.0000", "Cost 6.0x baseline"}},
      {{1, 1, 1, 1, 1, 5}, {true, Severity::Warning, 1.0, "Cost spike: $5.0000 vs avg $1.0000", "Cost 5.0x baseline"}},
      {{1, 1, 1, 1, 1, 3}, kNone},
      {{1, 1, 1, 1, 1, 3.5}, {true, Severity::Warning, 2.5 / 3.0, "Cost spike: $3.5000 vs avg $1.0000", "Cost 3.5x baseline"}},
      // Exact halves of the ratio round to the even neighbour.
      {{1, 1, 1, 1, 1, 4.25}, {true, Severity::Warning, 1.0, "Cost spike: $4.2500 vs avg $1.0000", "Cost 4.2x baseline"}},
      {{1, 1, 1, 1, 1, 4.75}, {true, Severity::Warning, 1.0, "Cost spike: $4.7500 vs avg $1.0000", "Cost 4.8x baseline"}},
      // Four decimals of the binary value: 0.00045 lies just below the half.
      {{0.0001, 0.0001, 0.0001, 0.0001, 0.0001, 0.00045},
       {true, Severity::Warning, 1.0, "Cost spike: $0.0004 vs avg $0.0001", "Cost 4.5x baseline"}},
      // With five values the last is part of the baseline.
      {{1, 1, 1, 1, 100}, {true, Severity::Warning, 1.0, "Cost spike: $100.0000 vs avg $20.8000", "Cost 4.8x baseline"}},
      // Later values do not move the baseline; only the last one is compared.
      {{1, 1, 1, 1, 1, 50, 50, 2}, kNone},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 10}, {true, Severity::Error, 1.0, "Cost spike: $10.0000 vs avg $1.0000", "Cost 10.0x baseline"}},
      {{0, 0, 0, 0, 0, 5}, kNone},
      {{-1, -1, -1, -1, -1, 5}, kNone},
      {{1, 1, 1, 100}, kNone},
  };
  const CostAnomalyDetector detector(3.0);
  for (const auto& [costs, expect] : cases) {
    SCOPED_TRACE(::testing::Message() << costs.size() << " costs, last " << costs.back());
    std::vector<Json> observations;
    for (double c : costs) observations.push_back(Json{{"cost_per_turn", c}});
    check(detector.detect("a", observations), expect);
  }
}

TEST(CostAnomalyDetector, PayloadAndSkippedMembers) {
  const CostAnomalyDetector detector(3.0);
  std::vector<Json> observations;
  // Strings, null, an array and the other key are skipped, leaving numeric costs 2, 2, 2, 2, 2.0
  // and 9: baseline 2, last 9, ratio 4.5. The trailing array does not count as the last cost.
  for (const char* o : {R"({"cost_per_turn":2})", R"({"cost_per_turn":"9"})", R"({"cost_per_turn":2})",
                        R"({"turn_cost":9})", R"({"cost_per_turn":2})", R"({"cost_per_turn":null})",
                        R"({"cost_per_turn":2})", R"({"cost_per_turn":2.0})", R"({"cost_per_turn":9})",
                        R"({"cost_per_turn":[1]})"})
    observations.push_back(testing::obs(o));
  const auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 1u);
  // The payload holds the baseline, the compared cost and their ratio, and the issue suggests
  // degrade then escalate.
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::CostAnomaly{2.0, 9.0, 4.5}));
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"degrade", "escalate"}));
}

// --- runaway cost -----------------------------------------------------------

TEST(RunawayCostDetector, MeanSecondDifference) {
  // With threshold 1.2 the acceleration is the mean of all second differences of the costs: for 0,
  // 0, 2, 6, 12, 20 the differences are 0, 2, 4, 6, 8 and the second differences are all 2. The
  // acceleration must be strictly above 1.2 and needs at least six costs; 3.0 is an Error while
  // 2.4 is a Warning.
  const std::pair<std::vector<double>, Expect> cases[] = {
      {{0, 1, 3, 6, 10, 15}, kNone},  // acceleration 1.0
      {{0, 0, 2, 6, 12, 20},
       {true, Severity::Warning, 1.0, "Runaway cost: accelerating at $2.0000/turn²", "Cost acceleration: 2.0000"}},
      {{0, 0, 3, 9, 18, 30},
       {true, Severity::Error, 1.0, "Runaway cost: accelerating at $3.0000/turn²", "Cost acceleration: 3.0000"}},
      {{0, 0, 2.4, 7.2, 14.4, 24}, {true, Severity::Warning, 1.0, "Runaway cost: accelerating at $2.4000/turn²",
                                    "Cost acceleration: 2.4000"}},
      {{0, 0, 1.2, 3.6, 7.2, 12}, kNone},  // exactly 1.2 is not above
      {{0, 0, 100, 300, 600}, kNone},      // five costs are too few
      {{0, 10, 18, 24, 28, 30}, kNone},    // decelerating
      // Spikes early in a long list are averaged out: (a[0] + ... + a[5]) / 6.
      {{0, 0, 10, 20, 30, 40, 50, 60}, {true, Severity::Warning, 1.0,
                                        "Runaway cost: accelerating at $1.6667/turn²", "Cost acceleration: 1.6667"}},
  };
  const RunawayCostDetector detector(1.2);
  for (const auto& [costs, expect] : cases) {
    SCOPED_TRACE(::testing::Message() << costs.size() << " costs, last " << costs.back());
    std::vector<Json> observations;
    for (double c : costs) observations.push_back(Json{{"cost_per_turn", c}});
    check(detector.detect("a", observations), expect);
  }
}

TEST(RunawayCostDetector, PayloadAndSkippedMembers) {
  const RunawayCostDetector detector(1.2);
  // The string cost and the other key are skipped, so the numeric costs are 0, 0, 2, 6, 12, 20 and
  // the acceleration is 2.0.
  auto observations = series("cost_per_turn", {0, 0, 2});
  observations.push_back(testing::obs(R"({"cost_per_turn":"100"})"));
  observations.push_back(testing::obs(R"({"other":100})"));
  for (double c : {6.0, 12.0, 20.0}) observations.push_back(Json{{"cost_per_turn", c}});
  const auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::RunawayCost{2.0}));
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"degrade", "circuit_break"}));
}

// --- goal drift -------------------------------------------------------------

TEST(GoalDriftDetector, FirstTaskAgainstLastOutput) {
  const std::string a50(50, 'a');
  const std::string a49(49, 'a');
  // Every drift case shows 30% similarity, 0.7 confidence and a Warning.
  const Expect drift{true, Severity::Warning, 0.7, "Agent drifted from goal (similarity: 30%)",
                     "Task similarity dropped to 30%"};
  // With threshold 0.4 the original_task of the first observation is compared with the
  // current_output of the last; both must be strings or nothing is reported. In these cases, texts
  // whose first 50 bytes agree score 100%. Any other pair, including two empty texts, scores 30%
  // and drifts, and a cut after the first byte of é and è still agrees.
  const std::pair<std::vector<Json>, Expect> cases[] = {
      {{Json{{"original_task", "Add a login form"}, {"current_output", "Add a login form"}}}, kNone},
      {{Json{{"original_task", "Add a login form"}, {"current_output", "Refactor"}}}, drift},
      {{Json{{"original_task", a50 + "X"}, {"current_output", a50 + "Y, quite different"}}}, kNone},
      {{Json{{"original_task", a49 + "X"}, {"current_output", a49 + "Y"}}}, drift},
      {{Json{{"original_task", a49}, {"current_output", a49 + "b"}}}, drift},  // short vs longer cut
      {{Json{{"original_task", "Add a login form"}, {"current_output", ""}}}, drift},
      {{Json{{"original_task", ""}, {"current_output", ""}}}, drift},
      // A cut inside a two-byte character compares bytes and does not fail.
      {{Json{{"original_task", a49 + "é"}, {"current_output", a49 + "è"}}}, kNone},
      {{Json{{"original_task", "task"}}, Json{{"current_output", "other"}}}, drift},
      {{Json{{"original_task", "task"}}, Json{{"current_output", "task"}}}, kNone},
      // Only the first and last observations are consulted.
      {{Json{{"current_output", "x"}}, Json{{"original_task", "task"}}, Json{{"current_output", "other"}}}, kNone},
      {{Json{{"original_task", "task"}}, Json{{"current_output", "other"}}, Json{{"note", 1}}}, kNone},
      {{Json{{"original_task", 5}, {"current_output", "x"}}}, kNone},
      {{Json{{"original_task", "task"}}}, kNone},
  };
  const GoalDriftDetector detector(0.4);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    check(detector.detect("a", cases[i].first), cases[i].second);
  }
}

TEST(GoalDriftDetector, ThresholdAboveFullSimilarity) {
  // A threshold above 1 reports even identical texts; the confidence is 0.0 here and 0.7 at 30%
  // above, one minus the similarity in both cases.
  const GoalDriftDetector detector(1.5);
  const auto issues = detector.detect("a", std::vector<Json>{Json{{"original_task", "t"}, {"current_output", "t"}}});
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description, "Agent drifted from goal (similarity: 100%)");
  EXPECT_DOUBLE_EQ(issues[0].confidence, 0.0);
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::GoalDrift{1.0}));
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"nudge", "interject"}));
  // A similarity of 30% against threshold 0.3 is not below it, so nothing is reported.
  EXPECT_TRUE(GoalDriftDetector(0.3).detect("a", std::vector<Json>{Json{{"original_task", "t"}, {"current_output", "u"}}})
                  .empty());
}

// --- variety collapse -------------------------------------------------------

std::vector<Json> outputs(std::initializer_list<std::string> texts) {
  // One observation per text, under the "agent_output" key.
  std::vector<Json> out;
  for (const auto& t : texts) out.push_back(Json{{"agent_output", t}});
  return out;
}

TEST(VarietyCollapseDetector, ShareOfSimilarPairs) {
  const std::string base(200, 'x');
  // With threshold 0.85 every pair of string outputs is checked, and the share of similar pairs
  // must be high enough: 21 of 28 (75%) is not, 105 of 120 (87.5%) is. Equal non-empty texts are
  // similar, and so are the 201-byte texts differing in their last byte, but not the 200-byte
  // ones. Two equal outputs are not reported. The agent count in the text is all outputs, not the
  // similar group.
  const std::pair<std::vector<Json>, Expect> cases[] = {
      {outputs({"same", "same", "same"}),
       {true, Severity::Warning, 1.0, "3 agents near-identical (100%)", "3/3 pairs similar"}},
      {outputs({"same", "same", "same", "other"}), kNone},  // 3 of 6
      {outputs({"same", "same"}), kNone},
      {outputs({"", "", "", ""}), kNone},  // empty texts are never similar
      {outputs({base + "A", base + "B", base + "C"}),
       {true, Severity::Warning, 1.0, "3 agents near-identical (100%)", "3/3 pairs similar"}},
      {outputs({base.substr(1) + "A", base.substr(1) + "B", base.substr(1) + "C"}), kNone},
      {outputs({"s", "s", "s", "s", "s", "s", "t"}),  // 15 of 21
       kNone},
      {outputs({"s", "s", "s", "s", "s", "s", "s", "t"}),  // 21 of 28 = 75%
       kNone},
      {outputs({"s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "s", "t"}),  // 105 of 120
       {true, Severity::Warning, 0.875, "16 agents near-identical (88%)", "105/120 pairs similar"}},
  };
  const VarietyCollapseDetector detector(0.85);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    check(detector.detect("a", cases[i].first), cases[i].second);
  }
}

TEST(VarietyCollapseDetector, OnlyStringOutputsCountAndPayload) {
  // Outputs that are numbers, null, under another key or a bare string are not counted, so only
  // two outputs remain and nothing is reported.
  auto observations = outputs({"same", "same"});
  for (const char* o : {R"({"agent_output":1})", R"({"agent_output":null})", R"({"output":"same"})", R"("same")"})
    observations.push_back(testing::obs(o));
  const VarietyCollapseDetector detector(0.85);
  EXPECT_TRUE(detector.detect("a", observations).empty());
  // A third string output makes all 3 of 3 pairs similar.
  observations.push_back(Json{{"agent_output", "same"}});
  const auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 1u);
  // The payload holds the similar share and the number of outputs, and the issue suggests
  // diversify.
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::VarietyCollapse{1.0, 3}));
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"diversify"}));
}

TEST(VarietyCollapseDetector, SeveralGroupsAddUp) {
  // Groups of 3 and 3 give 6 similar pairs of 15; with threshold 0.3 that is reported.
  const VarietyCollapseDetector detector(0.3);
  const auto issues = detector.detect("a", outputs({"a", "b", "a", "b", "a", "b"}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].evidence, "6/15 pairs similar");
  // The 6 counts every output, not a group size, and 40% is 6 of 15.
  EXPECT_EQ(issues[0].description, "6 agents near-identical (40%)");
}

// --- output degradation -----------------------------------------------------

TEST(OutputDegradationDetector, MeanFallOverLastThreeTurns) {
  // With threshold 0.3 only the last four scores count, and the decline is the mean fall over
  // their three steps, first minus last over 3. For 1.0, 0.4, -0.2, -0.9 that is 1.9 / 3, shown as
  // 0.63, an Error. The decline must be strictly above 0.3 and needs four scores; it rounds to two
  // decimals half to even, so 0.375 shows 0.38 and 0.625 shows 0.62.
  const std::pair<std::vector<double>, Expect> cases[] = {
      {{0.9, 0.5, 0.1, 0.0}, kNone},  // decline exactly 0.3
      {{1.0, 0.6, 0.2, -0.2},
       {true, Severity::Warning, 1.0, "Output quality declining (0.40/turn)", "Quality decline: 0.40/turn over 3 turns"}},
      {{1.0, 0.4, -0.2, -0.9},
       {true, Severity::Error, 1.0, "Output quality declining (0.63/turn)", "Quality decline: 0.63/turn over 3 turns"}},
      // Exact halves round to the even neighbour.
      {{1.0, 0.625, 0.25, -0.125},
       {true, Severity::Warning, 1.0, "Output quality declining (0.38/turn)", "Quality decline: 0.38/turn over 3 turns"}},
      {{1.0, 0.375, -0.25, -0.875},
       {true, Severity::Error, 1.0, "Output quality declining (0.62/turn)", "Quality decline: 0.62/turn over 3 turns"}},
      {{1.0, 0.5, 0.0}, kNone},
      // Only the last four scores count.
      {{1.0, 0.0, 0.0, 0.0, 0.0}, kNone},
      {{0.0, 0.0, 1.0, 0.6, 0.2, -0.2},
       {true, Severity::Warning, 1.0, "Output quality declining (0.40/turn)", "Quality decline: 0.40/turn over 3 turns"}},
      {{0.0, 0.5, 1.0, 1.5}, kNone},  // rising
  };
  const OutputDegradationDetector detector(0.3);
  for (const auto& [scores, expect] : cases) {
    SCOPED_TRACE(::testing::Message() << scores.size() << " scores, last " << scores.back());
    check(detector.detect("a", series("quality_score", scores)), expect);
  }
}

TEST(OutputDegradationDetector, PayloadAndSkippedMembers) {
  auto observations = series("quality_score", {1.0, 0.6});
  // A string score and the other key are skipped, leaving 1.0, 0.6, 0, -1: a fall of 2 over 3
  // steps.
  observations.push_back(testing::obs(R"({"quality_score":"0.0"})"));
  observations.push_back(testing::obs(R"({"quality":0.0})"));
  observations.push_back(testing::obs(R"({"quality_score":0})"));  // an integer score counts
  observations.push_back(testing::obs(R"({"quality_score":-1})"));
  const OutputDegradationDetector detector(0.3);
  const auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 1u);
  ASSERT_TRUE(issues[0].category.is<IssueCategory::OutputDegradation>());
  const auto& payload = *issues[0].category.get_if<IssueCategory::OutputDegradation>();
  // The slope is the decline with a negative sign.
  EXPECT_DOUBLE_EQ(payload.slope, -2.0 / 3.0);
  EXPECT_EQ(payload.turns, 3u);
  EXPECT_EQ(issues[0].severity, Severity::Error);
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"replace", "compact"}));
}

}  // namespace
}  // namespace zevra::detectors
