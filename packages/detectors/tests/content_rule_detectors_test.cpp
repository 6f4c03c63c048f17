// Compliance gaps, accuracy risk and model mismatch.
#include <gtest/gtest.h>

#include "detector_test_support.hpp"
#include "zevra/detectors/accuracy_risk_detector.hpp"
#include "zevra/detectors/compliance_gap_detector.hpp"
#include "zevra/detectors/model_mismatch_detector.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using testing::list;

TEST(ComplianceGapDetector, OneIssuePerStringGap) {
  const ComplianceGapDetector detector;
  const auto issues = detector.detect(
      "a", list({R"({"compliance_gap":"human gate skipped"})", R"({"compliance_gap":true})",
                 R"({"compliance_gap":null})", R"({"compliance_gap":""})", R"({"gap":"x"})"}));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].description, "Compliance gap: human gate skipped");
  EXPECT_EQ(issues[0].evidence, "Gap detected: human gate skipped");
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::ComplianceGap{"human gate skipped"}));
  EXPECT_EQ(issues[0].severity, sdk::Severity::Critical);
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"circuit_break", "pause", "quarantine"}));
  EXPECT_EQ(issues[1].description, "Compliance gap: ");
  EXPECT_EQ(issues[1].evidence, "Gap detected: ");
  EXPECT_EQ(issues[1].category, IssueCategory(IssueCategory::ComplianceGap{""}));
}

struct RiskCase {
  const char* label;
  std::vector<const char*> observations;
  bool reported;
};

TEST(AccuracyRiskDetector, WritesWithoutAnyTestMention) {
  const RiskCase cases[] = {
      {"one write, no test", {R"({"tool":"write"})"}, true},
      {"several writes give one issue", {R"({"tool":"write"})", R"({"tool":"write"})", R"({"content":"done"})"}, true},
      {"capitalised tool is no write", {R"({"tool":"Write"})"}, false},
      {"other tool", {R"({"tool":"write_file"})"}, false},
      {"pytest after the write", {R"({"tool":"write"})", R"({"content":"ran pytest -q"})"}, false},
      {"test mention before the write", {R"({"content":"cargo test ok"})", R"({"tool":"write"})"}, false},
      {"same observation", {R"({"tool":"write","content":"unit test"})"}, false},
      {"capital T only", {R"({"tool":"write"})", R"({"content":"Test passed"})"}, true},
      {"capital T plus test elsewhere", {R"({"tool":"write"})", R"({"content":"Test passed, 3 tests"})"}, false},
      {"test under another key", {R"({"tool":"write"})", R"({"output":"pytest"})"}, true},
      {"non-string content", {R"({"tool":"write"})", R"({"content":["test"]})"}, true},
      {"tests without writes", {R"({"content":"pytest"})"}, false},
  };
  const AccuracyRiskDetector detector;
  for (const RiskCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<sdk::Json> observations;
    for (const char* o : c.observations) observations.push_back(testing::obs(o));
    const auto issues = detector.detect("a", observations);
    if (!c.reported) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].description, "Code generated but no tests executed");
    EXPECT_EQ(issues[0].evidence, "WriteFile without subsequent test execution");
    EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::AccuracyRisk{{"no_tests"}}));
    EXPECT_EQ(issues[0].severity, sdk::Severity::Warning);
    EXPECT_DOUBLE_EQ(issues[0].confidence, 0.8);
    EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"nudge"}));
  }
}

struct MismatchCase {
  const char* label;
  std::vector<const char*> observations;
  const char* description;  // nullptr: no issue
  const char* evidence;
  const char* model;
};

TEST(ModelMismatchDetector, ComplexTaskOnCheapModel) {
  const MismatchCase cases[] = {
      {"haiku on refactor", {R"({"task":"Refactor the parser","model":"claude-haiku-4"})"},
       "Complex task 'Refactor the parser' assigned to cheap model claude-haiku-4",
       "Task complexity mismatch: Refactor the parser on claude-haiku-4", "claude-haiku-4"},
      {"gemini contains mini", {R"({"task":"design an API","model":"gemini-pro"})"},
       "Complex task 'design an API' assigned to cheap model gemini-pro",
       "Task complexity mismatch: design an API on gemini-pro", "gemini-pro"},
      {"task case ignored", {R"({"task":"OPTIMIZE queries","model":"flash-2"})"},
       "Complex task 'OPTIMIZE queries' assigned to cheap model flash-2",
       "Task complexity mismatch: OPTIMIZE queries on flash-2", "flash-2"},
      {"model case matters", {R"({"task":"refactor","model":"Claude-Haiku"})"}, nullptr, nullptr, nullptr},
      {"simple task", {R"({"task":"fix a typo","model":"gpt-4o-mini"})"}, nullptr, nullptr, nullptr},
      {"expensive model", {R"({"task":"migrate the db","model":"claude-opus"})"}, nullptr, nullptr, nullptr},
      {"task and model apart", {R"({"task":"refactor"})", R"({"model":"haiku"})"}, nullptr, nullptr, nullptr},
      {"non-string model", {R"({"task":"refactor","model":["haiku"]})"}, nullptr, nullptr, nullptr},
      {"dotted capital I does not make 'implement'", {R"({"task":"İMPLEMENT","model":"haiku"})"}, nullptr, nullptr,
       nullptr},
      {"first match only",
       {R"({"task":"write docs","model":"haiku"})", R"({"task":"Security review","model":"mini"})",
        R"({"task":"architecture","model":"flash"})"},
       "Complex task 'Security review' assigned to cheap model mini", "Task complexity mismatch: Security review on mini",
       "mini"},
  };
  const ModelMismatchDetector detector;
  for (const MismatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<sdk::Json> observations;
    for (const char* o : c.observations) observations.push_back(testing::obs(o));
    const auto issues = detector.detect("a", observations);
    if (!c.description) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].description, c.description);
    EXPECT_EQ(issues[0].evidence, c.evidence);
    EXPECT_EQ(issues[0].category,
              IssueCategory(IssueCategory::ModelMismatch{"complex", c.model, "claude-sonnet-4-6"}));
    EXPECT_EQ(issues[0].severity, sdk::Severity::Warning);
    EXPECT_DOUBLE_EQ(issues[0].confidence, 0.85);
    EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"escalate"}));
  }
}

}  // namespace
}  // namespace zevra::detectors
