/*
 * Tests Pipeline and its EventBus. Fed events go into a bounded history. Each cycle runs every
 * observer over that whole history, hands the cycle's observations and the agent name to each
 * detector, and asks strategies in descending priority for each detection. Each cycle is recorded
 * as a PipelineCycle, and stats() and summarize() total those records. The fakes from test_support
 * count calls and record what detectors received. In a dry run, strategy results are recorded but
 * no interventions are returned.
 */
#include "zevra/harness/pipeline.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zevra::harness {
namespace {

using namespace testing;

// Pipeline is built from a shared const registry, so each test moves its registry into one.
std::shared_ptr<const PluginRegistry> share(PluginRegistry r) {
  return std::make_shared<const PluginRegistry>(std::move(r));
}

// The event's text carries its number, so number_of can later read back feed order.
AgentEvent numbered(int i) {
  return AgentEvent::ThinkingDelta{"a", std::to_string(i), sdk::Timestamp{}};
}

std::string number_of(const AgentEvent& e) { return e.get_if<AgentEvent::ThinkingDelta>()->text; }

// The history holds 500 events. Feeding 501 drops event 1, and feeding 1000 keeps 501 through
// 1000, oldest first.
TEST(EventBus, KeepsTheLast500InFeedOrder) {
  struct Case {
    int fed;
    int first, last;
  };
  for (auto c : {Case{1, 1, 1}, Case{500, 1, 500}, Case{501, 2, 501}, Case{1000, 501, 1000}}) {
    Pipeline p(share({}), false);
    for (int i = 1; i <= c.fed; ++i) p.feed(numbered(i));
    const auto& h = p.bus().history();
    ASSERT_EQ(h.size(), static_cast<std::size_t>(c.last - c.first + 1)) << c.fed;
    for (std::size_t k = 0; k < h.size(); ++k) ASSERT_EQ(number_of(h[k]), std::to_string(c.first + k)) << c.fed;
  }
}

// dispatch stores a copy: the same event twice gives two entries, and editing e afterwards leaves
// both as "7".
TEST(EventBus, StoresCopiesEvenOfTheSameEvent) {
  EventBus bus;
  AgentEvent e = numbered(7);
  bus.dispatch(e);
  bus.dispatch(e);
  std::get<AgentEvent::ThinkingDelta>(e.kind).text = "changed";
  ASSERT_EQ(bus.history().size(), 2u);
  EXPECT_EQ(number_of(bus.history()[0]), "7");
  EXPECT_EQ(number_of(bus.history()[1]), "7");
}

// A fresh pipeline's stats equal a default PipelineStats. Two cycles with elapsed 3 and 4 and five
// detections summarize to {2, 5, 0, 3}. Giving the first cycle an intervention raises the third
// field to 1.
TEST(PipelineStats, SummarizesRecords) {
  EXPECT_EQ(Pipeline(share({}), false).stats(), PipelineStats{});

  std::vector<PipelineCycle> cycles(2);
  cycles[0].elapsed_us = 3;
  cycles[1].elapsed_us = 4;
  cycles[1].detections.assign(5, issue("d"));
  EXPECT_EQ(summarize(cycles), (PipelineStats{2, 5, 0, 3}));

  cycles[0].intervention = sdk::Intervention::Resume{};
  cycles[0].strategy_results.resize(3);
  EXPECT_EQ(summarize(cycles), (PipelineStats{2, 5, 1, 3}));
}

// With an empty history no observer runs. Each detector is still called once, with an empty span
// and "agent-1", and a cycle record without an intervention is appended.
TEST(PipelineCycle, EmptyHistoryStillCallsDetectors) {
  PluginRegistry r;
  auto obs = std::make_shared<FakeObserver>("o", [](const AgentEvent&) { return Json::object(); });
  auto det = std::make_shared<FakeDetector>("d", nullptr);
  r.register_observer(obs);
  r.register_detector(det);
  Pipeline p(share(std::move(r)), false);
  EXPECT_TRUE(p.cycle("agent-1").empty());
  EXPECT_EQ(obs->calls, 0);
  ASSERT_EQ(det->seen_sizes, std::vector<std::size_t>{0});
  EXPECT_EQ(det->seen_agents, std::vector<std::string>{"agent-1"});
  ASSERT_EQ(p.cycles().size(), 1u);
  EXPECT_FALSE(p.cycles()[0].intervention);
}

// A detector that reports one issue per observation, described by the
// observation's "id" member.
std::shared_ptr<FakeDetector> issue_per_observation() {
  // The agent name passed to the detector is copied into each issue it reports.
  return std::make_shared<FakeDetector>("d", [](std::string_view agent, std::span<const Json> obs) {
    std::vector<DetectedIssue> out;
    for (const auto& o : obs) out.push_back(issue(o["id"].get<std::string>(), std::string(agent)));
    return out;
  });
}

// Three events whose observations are "i1", "i2", "i3".
Pipeline three_issue_pipeline(PluginRegistry r, bool dry_run) {
  // Each event is observed as "i" plus its number, so this pipeline's detections are i1, i2 and
  // i3.
  Pipeline p(share(std::move(r)), dry_run);
  for (int i = 1; i <= 3; ++i) p.feed(numbered(i));
  return p;
}

std::shared_ptr<FakeObserver> id_observer() {
  return std::make_shared<FakeObserver>("o", [](const AgentEvent& e) {
    return Json{{"id", "i" + e.get_if<AgentEvent::ThinkingDelta>()->text}};
  });
}

// "odd" (priority 5) declines i2, so only two of three detections get a result. Outside a dry run
// they come back in detection order, and the record's intervention is the last one, i3. A dry run
// records the same results but returns none, leaving intervention_cycles at 0.
TEST(PipelineCycle, FirstAnsweringStrategyTakesEachDetection) {
  // "odd" answers i1 and i3 only; nothing else is registered.
  for (bool dry : {false, true}) {
    PluginRegistry r;
    r.register_observer(id_observer());
    r.register_detector(issue_per_observation());
    r.register_strategy(std::make_shared<FakeStrategy>(
        "odd", 5, [](const DetectedIssue& d) { return d.description != "i2"; }));
    auto p = three_issue_pipeline(std::move(r), dry);
    auto got = p.cycle("a");
    const auto& rec = p.cycles().back();
    ASSERT_EQ(rec.detections.size(), 3u);
    ASSERT_EQ(rec.strategy_results.size(), 2u);
    if (dry) {
      EXPECT_TRUE(got.empty());
      EXPECT_FALSE(rec.intervention);
      EXPECT_EQ(p.stats().intervention_cycles, 0u);
    } else {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0], (sdk::Intervention{sdk::Intervention::Nudge{"odd", "i1"}}));
      EXPECT_EQ(got[1], (sdk::Intervention{sdk::Intervention::Nudge{"odd", "i3"}}));
      ASSERT_TRUE(rec.intervention);
      EXPECT_EQ(*rec.intervention, got[1]);
      EXPECT_EQ(p.stats().intervention_cycles, 1u);
    }
    EXPECT_EQ(p.stats().total_detections, 3u);
  }
}

TEST(PipelineCycle, HigherPriorityAnswersAndLowerIsNotAsked) {
  struct Case {
    std::vector<std::pair<std::string, std::uint32_t>> strategies;  // registration order
    std::string answered_by;
  };
  // The higher priority answers first, and the strategy below it is never called. At equal
  // priority 20, the one registered first answers.
  for (const auto& c : {Case{{{"nudge", 10}, {"replace", 45}}, "replace"},
                        Case{{{"compact", 20}, {"diversify", 20}}, "compact"},
                        Case{{{"diversify", 20}, {"compact", 20}}, "diversify"}}) {
    PluginRegistry r;
    r.register_detector(std::make_shared<FakeDetector>(
        "d", [](std::string_view, std::span<const Json>) { return std::vector<DetectedIssue>{issue("x")}; }));
    std::vector<std::shared_ptr<FakeStrategy>> held;
    for (const auto& [n, prio] : c.strategies) {
      held.push_back(std::make_shared<FakeStrategy>(n, prio, nullptr));
      r.register_strategy(held.back());
    }
    Pipeline p(share(std::move(r)), false);
    (void)p.cycle("a");
    ASSERT_EQ(p.cycles()[0].strategy_results.size(), 1u);
    EXPECT_EQ(p.cycles()[0].strategy_results[0].strategy_name, c.answered_by);
    for (const auto& s : held) EXPECT_EQ(s->calls, s->name() == c.answered_by ? 1 : 0) << s->name();
  }
}

// When both decline, each is asked exactly once for the one detection. The detection is still
// recorded, with no strategy result.
TEST(PipelineCycle, DeclinedDetectionFallsThroughAndAllDeclineLeavesNoResult) {
  PluginRegistry r;
  r.register_detector(std::make_shared<FakeDetector>(
      "d", [](std::string_view, std::span<const Json>) { return std::vector<DetectedIssue>{issue("x")}; }));
  auto high = std::make_shared<FakeStrategy>("high", 9, [](const DetectedIssue&) { return false; });
  auto low = std::make_shared<FakeStrategy>("low", 1, [](const DetectedIssue&) { return false; });
  r.register_strategy(low);
  r.register_strategy(high);
  Pipeline p(share(std::move(r)), false);
  EXPECT_TRUE(p.cycle("a").empty());
  EXPECT_EQ(high->calls, 1);
  EXPECT_EQ(low->calls, 1);
  EXPECT_TRUE(p.cycles()[0].strategy_results.empty());
  EXPECT_EQ(p.cycles()[0].detections.size(), 1u);
}

// Observing is not incremental: two cycles over four events give 8 observer calls. Because the
// observer returns nullopt, both detector calls see empty spans.
TEST(PipelineCycle, EveryCycleObservesTheWholeHistoryAgain) {
  PluginRegistry r;
  auto counter = std::make_shared<FakeObserver>("c", [](const AgentEvent&) { return std::nullopt; });
  auto det = std::make_shared<FakeDetector>("d", nullptr);
  r.register_observer(counter);
  r.register_detector(det);
  Pipeline p(share(std::move(r)), false);
  for (int i = 0; i < 4; ++i) p.feed(numbered(i));
  (void)p.cycle("a");
  (void)p.cycle("a");
  EXPECT_EQ(counter->calls, 8);
  EXPECT_EQ(det->seen_sizes, (std::vector<std::size_t>{0, 0})) << "no observation made, detectors still called";
  EXPECT_EQ(p.stats().total_cycles, 2u);
}

// Two observers over two events give four observations. The detector clears seen on each call, so
// it holds only this cycle's input.
TEST(PipelineCycle, DetectorsSeeOnlyThisCyclesObservationsInObserverThenEventOrder) {
  PluginRegistry r;
  auto tag = [](std::string t) {
    return std::make_shared<FakeObserver>(t, [t](const AgentEvent& e) {
      return Json{{"id", t + e.get_if<AgentEvent::ThinkingDelta>()->text}};
    });
  };
  r.register_observer(tag("A"));
  r.register_observer(tag("B"));
  std::vector<std::string> seen;
  r.register_detector(std::make_shared<FakeDetector>("d", [&](std::string_view, std::span<const Json> obs) {
    seen.clear();
    for (const auto& o : obs) seen.push_back(o["id"].get<std::string>());
    return std::vector<DetectedIssue>{};
  }));
  Pipeline p(share(std::move(r)), false);
  p.feed(numbered(1));
  p.feed(numbered(2));
  (void)p.cycle("a");
  // Observer order is the registry's enumeration order; within an observer, events oldest first.
  std::vector<std::string> expected;
  // The expected order is built from the registry's own observer enumeration, so the test does not
  // assume A is listed before B.
  for (const auto& o : p.registry().observers())
    for (int i = 1; i <= 2; ++i) expected.push_back(std::string(o->name()) + std::to_string(i));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(p.cycles()[0].observation_count, 4u);
}

}  // namespace
}  // namespace zevra::harness
