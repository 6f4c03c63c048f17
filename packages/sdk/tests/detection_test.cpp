/*
 * Checks the naming and ordering rules of the detection types. Each issue category's variant index
 * and name must follow declaration order. Severity names and the error cutoff must match a fixed
 * table, with Info < Warning < Error < Critical. A copied StrategyResult must keep its strings and
 * intervention after its source is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/strategy_result.hpp"

namespace zevra::sdk {
namespace {

using C = IssueCategory;

// Builds one value of each category in declared order, so position i must match both variant index
// i and the i-th expected name.
TEST(IssueCategoryName, EveryKindInDeclaredOrder) {
  const std::vector<IssueCategory> categories = {
      C::Loop{"bash", 3, 3},
      C::StaleContext{"n/a", 0.9, 0},
      C::CostAnomaly{1.0, 3.0, 3.0},
      C::Deadlock{{"a", "b"}, 30},
      C::Hallucination{"x.rs", "file"},
      C::PromptInjection{"ignore previous"},
      C::SecretLeak{"aws"},
      C::VarietyCollapse{0.9, 5},
      C::ConversationStall{120},
      C::GoalDrift{0.1},
      C::ModelMismatch{"simple", "opus", "haiku"},
      C::AccuracyRisk{{"no_tests"}},
      C::RunawayCost{2.0},
      C::ResourceExhaustion{"memory", 95.0},
      C::OutputDegradation{-0.1, 5},
      C::ComplianceGap{"gdpr"},
  };
  const char* expected[] = {"loop", "stale_context", "cost_anomaly", "deadlock", "hallucination",
                            "prompt_injection", "secret_leak", "variety_collapse", "conversation_stall",
                            "goal_drift", "model_mismatch", "accuracy_risk", "runaway_cost",
                            "resource_exhaustion", "output_degradation", "compliance_gap"};
  // If a kind is added to one list but not the other, this check fails before the indexed loop can
  // read past expected.
  ASSERT_EQ(categories.size(), std::size(expected));
  for (std::size_t i = 0; i < categories.size(); ++i) {
    // The variant index is compared with the loop position, so reordering the kinds inside
    // IssueCategory breaks this check even when the names still match.
    EXPECT_EQ(categories[i].kind.index(), i);
    EXPECT_EQ(categories[i].name(), expected[i]);
  }
}

// at_least_error is true only for Error and Critical; the three EXPECT_LT checks pin the ordering
// that comparisons between severities rely on.
TEST(SeverityName, NamesAndOrder) {
  struct Case {
    Severity s;
    const char* name;
    bool at_least_error;
  };
  const Case cases[] = {
      {Severity::Info, "Info", false},
      {Severity::Warning, "Warning", false},
      {Severity::Error, "Error", true},
      {Severity::Critical, "Critical", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.s), c.name);
    EXPECT_EQ(at_least_error(c.s), c.at_least_error) << c.name;
  }
  EXPECT_LT(Severity::Info, Severity::Warning);
  EXPECT_LT(Severity::Warning, Severity::Error);
  EXPECT_LT(Severity::Error, Severity::Critical);
}

TEST(StrategyResultCopy, IsDeep) {
  // The source lives on the heap and is reset before the copy is read, so any copied field that
  // still pointed into the source would be read after it was freed.
  auto source = std::make_unique<StrategyResult>(
      StrategyResult{"escalate", Intervention::Escalate{"haiku", std::nullopt, "cheaper"}, 60, "why", 0.8});
  StrategyResult copy = *source;
  source.reset();
  EXPECT_EQ(copy.strategy_name, "escalate");
  EXPECT_EQ(copy.reasoning, "why");
  // The std::nullopt budget renders as None and the model as Some("haiku"), so optionals print in
  // Some/None form.
  EXPECT_EQ(copy.intervention.debug_text(), R"x(Escalate { new_model: Some("haiku"), budget_increase: None, reason: "cheaper" })x");
}

}  // namespace
}  // namespace zevra::sdk
