/*
 * Checks the built-in strategies through make_strategy: each one's name and priority, which
 * category and severity pairs each answers, the exact intervention, reasoning and confidence it
 * builds, the compaction layer boundaries, the nudge texts and fresh checkpoint ids. first_answer
 * mimics choosing among strategies by descending priority, and a last test confirms that
 * evaluation leaves its issue equal to a copy. Issues come from the issue helper with filler text,
 * so each test varies only category, severity, confidence and description.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zevra/strategies/builtin.hpp"
#include "zevra/strategies/compact_strategy.hpp"

namespace zevra::strategies {
namespace {

using sdk::DetectedIssue;
using sdk::Intervention;
using sdk::IssueCategory;
using sdk::Severity;

DetectedIssue issue(IssueCategory category, Severity severity = Severity::Warning, double confidence = 0.8,
                    std::string description = "desc") {
  return DetectedIssue{sdk::Uuid::new_v4(), "agent",          std::move(category),
                       severity,            confidence,       std::move(description),
                       "evidence",          {"nudge"}};
}

/// One issue category of each kind, in declared order.
std::vector<IssueCategory> every_category() {
  // Sixteen entries; a loop over this list hits each once, and its StaleContext has pressure 0.0,
  // so compact answers it at Budget.
  return {
      IssueCategory::Loop{"mock_search", 5, 5},
      IssueCategory::StaleContext{"src/a.rs", 0.0, 4},
      IssueCategory::CostAnomaly{0.01, 0.05, 5.0},
      IssueCategory::Deadlock{{"a", "b"}, 90},
      IssueCategory::Hallucination{"missing.txt", "file"},
      IssueCategory::PromptInjection{"ignore previous instructions"},
      IssueCategory::SecretLeak{"password="},
      IssueCategory::VarietyCollapse{0.9, 5},
      IssueCategory::ConversationStall{60},
      IssueCategory::GoalDrift{0.1},
      IssueCategory::ModelMismatch{"high", "claude-haiku", "claude-sonnet-4-6"},
      IssueCategory::AccuracyRisk{{"no_tests"}},
      IssueCategory::RunawayCost{1.5},
      IssueCategory::ResourceExhaustion{"disk", 95.0},
      IssueCategory::OutputDegradation{-0.4, 5},
      IssueCategory::ComplianceGap{"pii"},
  };
}

// All four severities, lowest first, for the category-by-severity sweeps below.
constexpr Severity kSeverities[] = {Severity::Info, Severity::Warning, Severity::Error, Severity::Critical};

// Wraps make_strategy and records a failure naming the strategy when it yields nullptr, so a wrong
// name in a test's list shows which name it was.
std::shared_ptr<sdk::Strategy> strategy(std::string_view name) {
  auto s = make_strategy(name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

// Fourteen names, each with its fixed priority; compact and diversify share 20, so the order
// between them falls to whatever tie rule a caller uses.
TEST(MakeStrategy, EveryNameWithItsPriority) {
  struct Case {
    std::string_view name;
    std::uint32_t priority;
  };
  const std::vector<Case> cases = {
      {"circuit_break", 100}, {"isolate", 50}, {"replace", 45}, {"quarantine", 40}, {"interject", 35},
      {"pause", 30},          {"rollback", 28}, {"escalate", 25}, {"reroute", 22},  {"compact", 20},
      {"diversify", 20},      {"fork", 18},     {"degrade", 15},  {"nudge", 10},
  };
  for (const auto& c : cases) {
    auto s = make_strategy(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->name(), c.name);
    EXPECT_EQ(s->priority(), c.priority) << c.name;
  }
  // make_strategy returns the concrete class, so the cast succeeds and exposes compact's default
  // target ratio of 0.6.
  auto compact = std::dynamic_pointer_cast<CompactStrategy>(make_strategy("compact"));
  ASSERT_NE(compact, nullptr);
  EXPECT_EQ(compact->target_ratio(), 0.6);
}

// Lookup is exact and case-sensitive: wrong case, a hyphen, a dropped underscore, a trailing
// space, the empty string and non-strategy words all give nullptr.
TEST(MakeStrategy, UnknownNamesGiveNothing) {
  for (std::string_view name : {"", "Nudge", "circuit-break", "circuitbreak", "nudge ", "loop", "resume"}) {
    EXPECT_EQ(make_strategy(name), nullptr) << "'" << name << "'";
  }
}

// The eight unconditional strategies answer every category at every severity.
TEST(Strategies, UnconditionalOnesAnswerEverything) {
  // Confidence 0.1 sits far below pause's 0.9 mark; these eight answer regardless, across 16
  // categories times 4 severities, each result carrying its own name and priority.
  for (std::string_view name : {"replace", "interject", "rollback", "escalate", "reroute", "fork", "degrade", "nudge"}) {
    auto s = strategy(name);
    for (const auto& category : every_category()) {
      for (Severity sev : kSeverities) {
        auto r = s->evaluate(issue(category, sev, 0.1));
        ASSERT_TRUE(r.has_value()) << name << " declined " << category.name() << " at " << sdk::name_of(sev);
        EXPECT_EQ(r->strategy_name, name);
        EXPECT_EQ(r->priority, s->priority());
      }
    }
  }
}

// Conditional strategies: which categories and severities they take.
TEST(Strategies, ConditionalOnesAcceptByCategoryAndSeverity) {
  // Each case pairs a strategy with a predicate over the category name and severity that says
  // whether the strategy should answer.
  struct Case {
    std::string_view name;
    bool (*accepts)(std::string_view category, Severity severity);
  };
  const std::vector<Case> cases = {
      {"circuit_break",
       [](std::string_view c, Severity s) {
         return s == Severity::Critical && (c == "secret_leak" || c == "compliance_gap");
       }},
      {"quarantine", [](std::string_view c, Severity) { return c == "secret_leak" || c == "compliance_gap"; }},
      {"isolate", [](std::string_view, Severity s) { return s == Severity::Error || s == Severity::Critical; }},
      {"compact", [](std::string_view c, Severity) { return c == "stale_context"; }},
      {"diversify", [](std::string_view c, Severity) { return c == "variety_collapse"; }},
      // Below the 0.9 confidence mark, pause takes Critical issues only.
      {"pause", [](std::string_view, Severity s) { return s == Severity::Critical; }},
  };
  // Confidence is 0.5 throughout, below 0.9, so pause is judged on severity alone; each of the 64
  // category and severity pairs is checked both ways, for answers and for declines.
  for (const auto& c : cases) {
    auto s = strategy(c.name);
    for (const auto& category : every_category()) {
      for (Severity sev : kSeverities) {
        const bool expected = c.accepts(category.name(), sev);
        EXPECT_EQ(s->evaluate(issue(category, sev, 0.5)).has_value(), expected)
            << c.name << " on " << category.name() << " at " << sdk::name_of(sev);
      }
    }
  }
}

// Boundary cases for pause: 0.9 itself answers at any severity, 0.89 and 0.8999999 decline at
// Error, and Critical answers even at 0.0.
TEST(Strategies, PauseByConfidenceOrCriticalSeverity) {
  struct Case {
    Severity severity;
    double confidence;
    bool answers;
  };
  const std::vector<Case> cases = {
      {Severity::Warning, 0.9, true},  {Severity::Info, 1.0, true},       {Severity::Critical, 0.1, true},
      {Severity::Error, 0.89, false},  {Severity::Error, 0.8999999, false}, {Severity::Info, 0.0, false},
      {Severity::Critical, 0.0, true},
  };
  auto s = strategy("pause");
  for (const auto& c : cases) {
    EXPECT_EQ(s->evaluate(issue(IssueCategory::Loop{"t", 4, 4}, c.severity, c.confidence)).has_value(), c.answers)
        << sdk::name_of(c.severity) << " " << c.confidence;
  }
}

// Both take a Critical secret leak, but a compliance gap at Error gets past only quarantine,
// because circuit_break also needs Critical severity.
TEST(Strategies, CircuitBreakThenQuarantineOnCompliance) {
  auto breaker = strategy("circuit_break");
  auto quarantine = strategy("quarantine");
  EXPECT_TRUE(breaker->evaluate(issue(IssueCategory::SecretLeak{"sk-"}, Severity::Critical)).has_value());
  EXPECT_FALSE(breaker->evaluate(issue(IssueCategory::Loop{"t", 4, 4}, Severity::Critical)).has_value());
  const auto gap = issue(IssueCategory::ComplianceGap{"pii"}, Severity::Error);
  EXPECT_FALSE(breaker->evaluate(gap).has_value());
  EXPECT_TRUE(quarantine->evaluate(gap).has_value());
}

// Exact intervention, reasoning and confidence of every strategy.
TEST(Strategies, InterventionReasoningAndConfidence) {
  // One expected result per case; the intervention is compared whole, so every field of it counts.
  struct Case {
    std::string_view name;
    DetectedIssue issue;
    Intervention intervention;
    std::string reasoning;
    double confidence;
  };
  const auto loop = IssueCategory::Loop{"mock_search", 4, 4};
  // Worked numbers: circuit_break shows 0.996 as 100% and 0.125 and 0.375 as 12% and 38%, with
  // halves going to the even neighbour; replace, fork and nudge scale 1.0 to 0.85, 0.7 and 0.8;
  // escalate takes the recommended model from a mismatch and the default otherwise.
  const std::vector<Case> cases = {
      {"circuit_break", issue(IssueCategory::SecretLeak{"x"}, Severity::Critical, 0.996, "Secret in output"),
       Intervention::CircuitBreak{"Critical issue detected: Secret in output (confidence: 100%)"},
       "Emergency stop triggered by Critical severity Secret in output issue", 0.996},
      {"circuit_break", issue(IssueCategory::ComplianceGap{"x"}, Severity::Critical, 0.125, "gap"),
       Intervention::CircuitBreak{"Critical issue detected: gap (confidence: 12%)"},
       "Emergency stop triggered by Critical severity gap issue", 0.125},
      {"circuit_break", issue(IssueCategory::ComplianceGap{"x"}, Severity::Critical, 0.375, "gap"),
       Intervention::CircuitBreak{"Critical issue detected: gap (confidence: 38%)"},
       "Emergency stop triggered by Critical severity gap issue", 0.375},
      {"isolate", issue(loop, Severity::Error, 0.5, "d"), Intervention::Isolate{sdk::IsolationLevel::ToolRestrict, "d"},
       "Isolating agent: d", 0.5},
      {"isolate", issue(loop, Severity::Critical, 0.5, "d"),
       Intervention::Isolate{sdk::IsolationLevel::FullSandbox, "d"}, "Isolating agent: d", 0.5},
      {"replace", issue(loop, Severity::Info, 1.0, "d"),
       Intervention::Replace{"Previous agent failed: d", std::string("claude-opus-4-8")}, "Replacing failed agent: d",
       0.85},
      {"quarantine", issue(IssueCategory::SecretLeak{"x"}, Severity::Info, 0.4, "leak"), Intervention::Quarantine{"leak"},
       "Quarantining output: leak", 0.4},
      {"interject", issue(loop, Severity::Info, 0.3, "loop on x"),
       Intervention::Interject{"STOP. The harness detected: loop on x. Change your approach immediately.", "loop on x"},
       "Strong interjection for: loop on x", 0.3},
      {"escalate", issue(IssueCategory::ModelMismatch{"high", "haiku", "claude-opus-9"}, Severity::Warning, 0.7, "d"),
       Intervention::Escalate{std::string("claude-opus-9"), std::uint64_t{50000}, "d"}, "Escalating resources for: d",
       0.7},
      {"escalate", issue(loop, Severity::Warning, 0.7, "d"),
       Intervention::Escalate{std::string("claude-sonnet-4-6"), std::uint64_t{50000}, "d"},
       "Escalating resources for: d", 0.7},
      {"reroute", issue(loop, Severity::Info, 0.6, "d"), Intervention::Reroute{"verify", "d"}, "Rerouting agent: d", 0.6},
      {"compact", issue(IssueCategory::StaleContext{"a.txt", 0.0, 4}, Severity::Warning, 0.9, "d"),
       Intervention::Compact{0.6, sdk::CompressionLayer::Budget},
       "Context pressure at 0%, applying Budget compaction to reach 60%", 0.9},
      {"diversify", issue(IssueCategory::VarietyCollapse{0.9, 5}, Severity::Warning, 0.6, "same outputs"),
       Intervention::Diversify{"Try a completely different approach. MVP-first → Risk-first → User-first"},
       "Forcing diverse strategies: same outputs", 0.6},
      {"fork", issue(loop, Severity::Info, 1.0, "d"), Intervention::Fork{2, {"implement", "verify"}},
       "Forking for parallel execution: d", 0.7},
      {"degrade", issue(loop, Severity::Info, 0.5, "d"), Intervention::Degrade{sdk::DegradeLevel::Mild},
       "Degrading to reduce cost: d", 0.5},
      {"nudge", issue(loop, Severity::Info, 1.0, "d"),
       Intervention::Nudge{"Note: You've called 'mock_search' multiple times without progress. Consider trying a "
                           "different approach or proceeding with what you've already found.",
                           "d"},
       "Injecting gentle hint for issue: d", 0.8},
      // Braces in a description are text, never a format directive.
      {"reroute", issue(loop, Severity::Info, 0.6, "{} {0} {:.1f}%"), Intervention::Reroute{"verify", "{} {0} {:.1f}%"},
       "Rerouting agent: {} {0} {:.1f}%", 0.6},
  };
  // Each case builds a new strategy by name and evaluates its issue once.
  for (const auto& c : cases) {
    auto r = strategy(c.name)->evaluate(c.issue);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->strategy_name, c.name);
    // Interventions are compared with == and printed through debug_text only when they differ.
    EXPECT_TRUE(r->intervention == c.intervention)
        << c.name << ": got " << r->intervention.debug_text() << ", want " << c.intervention.debug_text();
    EXPECT_EQ(r->reasoning, c.reasoning);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so scaled confidences such as 1.0
    // times 0.85 need not match bit for bit.
    EXPECT_DOUBLE_EQ(r->confidence, c.confidence) << c.name;
  }
}

TEST(Strategies, CompactLayerByStrictPressureThresholds) {
  struct Case {
    double pressure;
    sdk::CompressionLayer layer;
    std::string percent;
  };
  using L = sdk::CompressionLayer;
  // Each threshold is hit exactly and just above it: 0.96 gives Autocompact but 0.95 only
  // Microcompact, while 0.85 gives Snip and 0.7 Budget, since every test is strict. The percent
  // text rounds halves to even, so 0.875 reads 88, 0.625 reads 62 and 0.125 reads 12.
  const std::vector<Case> cases = {
      {0.96, L::Autocompact, "96"}, {0.95, L::Microcompact, "95"}, {0.86, L::Microcompact, "86"},
      {0.85, L::Snip, "85"},        {0.71, L::Snip, "71"},         {0.7, L::Budget, "70"},
      {0.875, L::Microcompact, "88"}, {0.625, L::Budget, "62"},    {0.125, L::Budget, "12"},
      {1.0, L::Autocompact, "100"}, {0.0, L::Budget, "0"},
  };
  auto s = strategy("compact");
  for (const auto& c : cases) {
    // Only the pressure varies; the other two fields are filler.
    auto r = s->evaluate(issue(IssueCategory::StaleContext{"n/a", c.pressure, 0}));
    ASSERT_TRUE(r.has_value()) << c.pressure;
    const auto* compact = r->intervention.get_if<Intervention::Compact>();
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->layer, c.layer) << c.pressure;
    // The target stays at the factory default 0.6 whatever the pressure.
    EXPECT_EQ(compact->target_ratio, 0.6);
    EXPECT_EQ(r->reasoning, "Context pressure at " + c.percent + "%, applying " + std::string(sdk::name_of(c.layer)) +
                                " compaction to reach 60%");
  }
}

TEST(Strategies, CompactTargetComesFromItsConstructor) {
  // A directly constructed strategy uses its argument as the target: 0.125 reads as 12% by
  // half-to-even rounding, and pressure 0.9 lies between 0.85 and 0.95, giving Microcompact.
  CompactStrategy s(0.125);
  auto r = s.evaluate(issue(IssueCategory::StaleContext{"n/a", 0.9, 0}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->intervention.get_if<Intervention::Compact>()->target_ratio, 0.125);
  EXPECT_EQ(r->reasoning, "Context pressure at 90%, applying Microcompact compaction to reach 12%");
}

TEST(Strategies, NudgeMessageByCategory) {
  struct Case {
    IssueCategory category;
    std::string message;
  };
  // Loop and StaleContext hints quote the tool or path, a stale-context hint ignores pressure,
  // AccuracyRisk has a fixed text, and GoalDrift and SecretLeak fall back to quoting the
  // description.
  const std::vector<Case> cases = {
      {IssueCategory::Loop{"grep", 4, 4},
       "Note: You've called 'grep' multiple times without progress. Consider trying a different approach or "
       "proceeding with what you've already found."},
      {IssueCategory::StaleContext{"src/main.rs", 0.0, 3},
       "Note: 'src/main.rs' is already in your context. You don't need to re-read it. Proceed with the information "
       "you already have."},
      {IssueCategory::StaleContext{"n/a", 0.9, 0},
       "Note: 'n/a' is already in your context. You don't need to re-read it. Proceed with the information you "
       "already have."},
      {IssueCategory::AccuracyRisk{{"no_tests"}},
       "Note: You've generated code but haven't run the tests yet. Run the tests before proceeding to the next step."},
      {IssueCategory::GoalDrift{0.1}, "Note: The harness detected: the description. Consider adjusting your approach."},
      {IssueCategory::SecretLeak{"sk-"}, "Note: The harness detected: the description. Consider adjusting your approach."},
  };
  auto s = strategy("nudge");
  for (const auto& c : cases) {
    auto r = s->evaluate(issue(c.category, Severity::Warning, 0.5, "the description"));
    ASSERT_TRUE(r.has_value());
    const auto* nudge = r->intervention.get_if<Intervention::Nudge>();
    ASSERT_NE(nudge, nullptr);
    EXPECT_EQ(nudge->message, c.message) << c.category.name();
    EXPECT_EQ(nudge->reason, "the description");
    // Nudge scales confidence by 0.8, so the 0.5 given here becomes 0.4.
    EXPECT_DOUBLE_EQ(r->confidence, 0.4);
  }
}

TEST(Strategies, PauseAndRollbackDrawANewCheckpointEachTime) {
  // A Critical issue at 0.95 confidence, so pause answers on both counts.
  const auto critical = issue(IssueCategory::Deadlock{{"a", "b"}, 61}, Severity::Critical, 0.95, "stuck");
  // The high nibble of byte 6 must be 4 and the top two bits of byte 8 must be binary 10, the
  // version and variant layout of a random UUID.
  auto check_v4 = [](const sdk::Uuid& id) {
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
  };
  auto pause = strategy("pause");
  auto p1 = pause->evaluate(critical);
  auto p2 = pause->evaluate(critical);
  ASSERT_TRUE(p1 && p2);
  const auto* a = p1->intervention.get_if<Intervention::Pause>();
  const auto* b = p2->intervention.get_if<Intervention::Pause>();
  ASSERT_TRUE(a && b);
  // Two calls on one issue must draw distinct checkpoints, so nothing is reused between
  // evaluations.
  EXPECT_NE(a->checkpoint_id, b->checkpoint_id);
  EXPECT_EQ(a->reason, "stuck");
  EXPECT_EQ(p1->reasoning, "Pausing for human review: stuck");
  check_v4(a->checkpoint_id);

  auto rollback = strategy("rollback");
  auto r1 = rollback->evaluate(critical);
  auto r2 = rollback->evaluate(critical);
  ASSERT_TRUE(r1 && r2);
  const auto* c = r1->intervention.get_if<Intervention::Rollback>();
  const auto* d = r2->intervention.get_if<Intervention::Rollback>();
  ASSERT_TRUE(c && d);
  // Rollback, like pause, draws a new id on each evaluation.
  EXPECT_NE(c->checkpoint_id, d->checkpoint_id);
  EXPECT_EQ(c->reason, "stuck");
  EXPECT_EQ(r1->reasoning, "Rolling back: stuck");
  check_v4(c->checkpoint_id);
}

// Asking strategies in descending priority (ties in list order) and taking the
// first answer, as the registry's users do.
std::string first_answer(std::vector<std::string_view> names, const DetectedIssue& i) {
  // stable_sort keeps the given list order among equal priorities, such as compact and diversify
  // at 20; the first strategy that does not decline wins, and none means all of them declined.
  std::vector<std::shared_ptr<sdk::Strategy>> list;
  for (auto n : names) list.push_back(strategy(n));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
  for (const auto& s : list) {
    if (auto r = s->evaluate(i)) return r->strategy_name;
  }
  return "none";
}

TEST(Strategies, FirstAnswerInPriorityOrder) {
  // replace has the highest priority here (45 against 30, 25, 20 and 10) and answers everything,
  // so it wins all 64 category and severity pairs.
  const std::vector<std::string_view> solo = {"nudge", "compact", "pause", "escalate", "replace"};
  for (const auto& category : every_category()) {
    for (Severity sev : kSeverities) EXPECT_EQ(first_answer(solo, issue(category, sev, 1.0)), "replace");
  }
  // Priorities 20, 20, 40 and 50, sorted to isolate, quarantine, compact, diversify.
  const std::vector<std::string_view> conditional = {"compact", "diversify", "quarantine", "isolate"};
  // A Warning loop suits none of the four, so the result is none.
  EXPECT_EQ(first_answer(conditional, issue(IssueCategory::Loop{"t", 4, 4}, Severity::Warning)), "none");
  // Raising the loop to Error lets isolate, the highest, answer.
  EXPECT_EQ(first_answer(conditional, issue(IssueCategory::Loop{"t", 4, 4}, Severity::Error)), "isolate");
  // isolate and quarantine decline an Info stale context, which leaves compact.
  EXPECT_EQ(first_answer(conditional, issue(IssueCategory::StaleContext{"a", 0.0, 4}, Severity::Info)), "compact");
  EXPECT_EQ(first_answer(conditional, issue(IssueCategory::VarietyCollapse{0.9, 4}, Severity::Info)), "diversify");
  // At Warning isolate declines, so quarantine answers the leak.
  EXPECT_EQ(first_answer(conditional, issue(IssueCategory::SecretLeak{"x"}, Severity::Warning)), "quarantine");
  // circuit_break at 100 outranks quarantine at 40 for a Critical leak.
  EXPECT_EQ(first_answer({"nudge", "circuit_break", "quarantine"},
                         issue(IssueCategory::SecretLeak{"x"}, Severity::Critical)),
            "circuit_break");
}

TEST(Strategies, EvaluationLeavesTheIssueUnchanged) {
  // Critical at 0.95 makes eleven of the fourteen answer; since evaluate takes the issue by const
  // reference, the copy must still equal the original afterwards.
  const auto original = issue(IssueCategory::StaleContext{"a", 0.9, 3}, Severity::Critical, 0.95, "d");
  for (std::string_view name : {"circuit_break", "isolate", "replace", "quarantine", "interject", "pause", "rollback",
                                "escalate", "reroute", "compact", "diversify", "fork", "degrade", "nudge"}) {
    auto copy = original;
    // The result is discarded; only the effect on the issue is checked.
    strategy(name)->evaluate(copy);
    EXPECT_EQ(copy, original) << name;
  }
}

}  // namespace
}  // namespace zevra::strategies
