/*
 * Tests the factory that turns plug-in names into built-in observers, detectors and strategies. It
 * covers the name tables, the warning for an unknown name, registries built from presets, the
 * constants configurable plug-ins receive, and the order a preset's strategies are asked. The
 * FactoryLog fixture puts a ring-buffer logger under kFactoryLogTarget, so a test can compare
 * exact formatted log lines or check that nothing was logged.
 */
#include "zevra/harness/factory.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "zevra/detectors/conversation_stall_detector.hpp"
#include "zevra/detectors/deadlock_detector.hpp"
#include "zevra/detectors/goal_drift_detector.hpp"
#include "zevra/detectors/hallucination_detector.hpp"
#include "zevra/detectors/loop_detector.hpp"
#include "zevra/detectors/output_degradation_detector.hpp"
#include "zevra/detectors/resource_exhaustion_detector.hpp"
#include "zevra/detectors/runaway_cost_detector.hpp"
#include "zevra/detectors/stale_context_detector.hpp"
#include "zevra/detectors/variety_collapse_detector.hpp"
#include "zevra/detectors/cost_anomaly_detector.hpp"
#include "zevra/strategies/compact_strategy.hpp"

namespace zevra::harness {
namespace {

// Captures what the factory logs under its target for the life of the fixture.
class FactoryLog : public ::testing::Test {
 protected:
  // The pattern level|logger name|message makes each captured line a plain string to compare. The
  // sink keeps at most 64 lines.
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l|%n|%v");
    auto logger = std::make_shared<spdlog::logger>(std::string(kFactoryLogTarget), sink_);
    logger->set_level(spdlog::level::trace);
    // spdlog::register_logger throws if the name is already registered, so any logger of that name
    // is dropped first.
    spdlog::drop(std::string(kFactoryLogTarget));
    spdlog::register_logger(logger);
  }
  // Dropping the name again keeps this capturing logger from outliving the fixture.
  void TearDown() override { spdlog::drop(std::string(kFactoryLogTarget)); }
  // Formatted lines keep the line ending the formatter appends, which is why comparisons go
  // through trimmed.
  std::vector<std::string> lines() { return sink_->last_formatted(); }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Strips trailing newline and carriage-return characters only; other whitespace in the message is
// kept.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each case registers a single name and expects nothing added plus exactly one warning. Names
// match exactly, so the capitalized "Token", " loop" with a leading space, and the empty name are
// all rejected.
TEST_F(FactoryLog, UnknownNamesWarnWithExactTextAndAreSkipped) {
  struct Case {
    void (*reg)(PluginRegistry&, std::span<const std::string_view>);
    std::string_view name;
    std::string expected;
  };
  const Case cases[] = {
      {factory::register_observers, "communication",
       "warning|zevra_harness::factory|Unknown observer 'communication' — skipping"},
      {factory::register_observers, "Token", "warning|zevra_harness::factory|Unknown observer 'Token' — skipping"},
      {factory::register_detectors, "Loop", "warning|zevra_harness::factory|Unknown detector 'Loop' — skipping"},
      {factory::register_detectors, " loop", "warning|zevra_harness::factory|Unknown detector ' loop' — skipping"},
      {factory::register_strategies, "Nudge", "warning|zevra_harness::factory|Unknown strategy 'Nudge' — skipping"},
      {factory::register_strategies, "", "warning|zevra_harness::factory|Unknown strategy '' — skipping"},
  };
  for (const auto& c : cases) {
    // A fresh sink per case means got holds only this case's warning, not lines left by earlier
    // cases.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l|%n|%v");
    // Swaps the sinks of the already-registered logger in place, so the factory keeps logging
    // through the same logger object.
    spdlog::get(std::string(kFactoryLogTarget))->sinks() = {sink_};
    PluginRegistry r;
    const std::string_view names[] = {c.name};
    c.reg(r, std::span<const std::string_view>(names, 1));
    EXPECT_TRUE(r.observers().empty() && r.detectors().empty() && r.strategies().empty()) << c.name;
    auto got = lines();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(trimmed(got[0]), c.expected);
  }
}

// An empty span registers nothing and produces no log line.
TEST_F(FactoryLog, EmptyListsAddAndLogNothing) {
  PluginRegistry r;
  factory::register_observers(r, {});
  factory::register_detectors(r, {});
  factory::register_strategies(r, {});
  EXPECT_TRUE(r.observers().empty());
  EXPECT_TRUE(lines().empty());
}

// Observers and strategies are compared as whole sets. Detectors are checked by count, 16 entries
// and 16 distinct names, so the table holds no duplicates.
TEST(FactoryTables, KnowExactlyTheBuiltInNames) {
  auto as_set = [](std::span<const std::string_view> v) { return std::set<std::string_view>(v.begin(), v.end()); };
  EXPECT_EQ(as_set(factory::known_observers()),
            (std::set<std::string_view>{"token", "latency", "cost", "accuracy", "security", "reliability",
                                        "context_quality", "orch", "comm", "compliance", "memory", "diversity"}));
  EXPECT_EQ(factory::known_detectors().size(), 16u);
  EXPECT_EQ(as_set(factory::known_detectors()).size(), 16u);
  EXPECT_EQ(as_set(factory::known_strategies()),
            (std::set<std::string_view>{"circuit_break", "isolate", "replace", "quarantine", "interject", "pause",
                                        "rollback", "escalate", "reroute", "compact", "diversify", "fork", "degrade",
                                        "nudge"}));
}

// Each name listed by any preset must appear in the matching factory table. Otherwise building
// that preset would hit the unknown-name warning and skip the plug-in.
TEST(FactoryTables, EveryPresetNameIsKnown) {
  auto known = [](std::span<const std::string_view> table, std::string_view n) {
    return std::find(table.begin(), table.end(), n) != table.end();
  };
  for (auto p : sdk::kAllPresets) {
    for (auto n : sdk::observers(p)) EXPECT_TRUE(known(factory::known_observers(), n)) << sdk::name_of(p) << " " << n;
    for (auto n : sdk::detectors(p)) EXPECT_TRUE(known(factory::known_detectors(), n)) << sdk::name_of(p) << " " << n;
    for (auto n : sdk::strategies(p)) EXPECT_TRUE(known(factory::known_strategies(), n)) << sdk::name_of(p) << " " << n;
  }
}

// The following rely on the built-in plug-in packages.

TEST_F(FactoryLog, PresetRegistriesAreCompleteAndSilent) {
  // Expected plug-in counts per preset, e.g. Solo builds 8 observers, 7 detectors and 5
  // strategies.
  struct Case {
    sdk::Preset preset;
    std::size_t observers, detectors, strategies;
  };
  for (const auto& c : {Case{sdk::Preset::Solo, 8, 7, 5}, Case{sdk::Preset::ClaudeCode, 7, 8, 8},
                        Case{sdk::Preset::Pearai, 3, 2, 2}}) {
    auto r = build_registry_from_preset(c.preset);
    EXPECT_EQ(r.observers().size(), c.observers) << sdk::name_of(c.preset);
    EXPECT_EQ(r.detectors().size(), c.detectors) << sdk::name_of(c.preset);
    EXPECT_EQ(r.strategies().size(), c.strategies) << sdk::name_of(c.preset);
  }
  // Every preset is built once more only to prove that none of them logs a warning.
  for (auto p : sdk::kAllPresets) (void)build_registry_from_preset(p);
  // On failure the first captured line is printed, showing which name was rejected.
  EXPECT_TRUE(lines().empty()) << (lines().empty() ? "" : lines()[0]);
}

// Registering every table name must yield plug-ins whose name() is that same table name, with no
// warnings.
TEST_F(FactoryLog, BuiltPluginsCarryTheirTableNames) {
  PluginRegistry r;
  factory::register_observers(r, factory::known_observers());
  factory::register_detectors(r, factory::known_detectors());
  factory::register_strategies(r, factory::known_strategies());
  std::set<std::string_view> obs, det, str;
  for (const auto& o : r.observers()) obs.insert(o->name());
  for (const auto& d : r.detectors()) det.insert(d->name());
  for (const auto& s : r.strategies()) str.insert(s->name());
  EXPECT_EQ(obs, std::set<std::string_view>(factory::known_observers().begin(), factory::known_observers().end()));
  EXPECT_EQ(det, std::set<std::string_view>(factory::known_detectors().begin(), factory::known_detectors().end()));
  EXPECT_EQ(str, std::set<std::string_view>(factory::known_strategies().begin(), factory::known_strategies().end()));
  EXPECT_TRUE(lines().empty());
}

// The test expects the two "token" entries to leave one observer, while the two "nudge" entries
// build two separate strategy objects.
TEST_F(FactoryLog, DuplicateNamesBuildTwice) {
  PluginRegistry r;
  const std::string_view obs[] = {"token", "token"};
  const std::string_view strat[] = {"nudge", "nudge"};
  factory::register_observers(r, obs);
  factory::register_strategies(r, strat);
  EXPECT_EQ(r.observers().size(), 1u);
  ASSERT_EQ(r.strategies().size(), 2u);
  EXPECT_NE(r.strategies()[0].get(), r.strategies()[1].get());
}

// Building the same preset twice must create fresh plug-in instances each time; no pointer appears
// in both registries.
TEST(Factory, RegistriesForOnePresetShareNoPlugin) {
  auto a = build_registry_from_preset(sdk::Preset::Solo);
  auto b = build_registry_from_preset(sdk::Preset::Solo);
  ASSERT_FALSE(a.observers().empty());
  for (const auto& x : a.observers())
    for (const auto& y : b.observers()) EXPECT_NE(x.get(), y.get());
  for (const auto& x : a.strategies())
    for (const auto& y : b.strategies()) EXPECT_NE(x.get(), y.get());
}

// Comparing the iterators checks the positions in the registry's strategy order: compact must come
// before diversify.
TEST(Factory, AgnoAsksCompactBeforeDiversify) {
  auto r = build_registry_from_preset(sdk::Preset::Agno);
  std::vector<std::string_view> names;
  for (const auto& s : r.strategies()) names.push_back(s->name());
  auto c = std::find(names.begin(), names.end(), "compact");
  auto d = std::find(names.begin(), names.end(), "diversify");
  ASSERT_NE(c, names.end());
  ASSERT_NE(d, names.end());
  EXPECT_LT(c, d);
}

// The constants each configurable plug-in is built with, read back from the
// plug-ins the factory registered.
TEST(Factory, ConfigurablePluginsGetTheirFixedConstants) {
  // Registers every known detector and strategy, so each lookup below finds its plug-in.
  PluginRegistry r;
  factory::register_detectors(r, factory::known_detectors());
  factory::register_strategies(r, factory::known_strategies());
  // Returns the first detector with that name, or null when none matches.
  auto detector = [&](std::string_view name) -> const sdk::Detector* {
    for (const auto& d : r.detectors())
      if (d->name() == name) return d.get();
    return nullptr;
  };
  using namespace zevra::detectors;
  struct Case {
    std::string_view name;
    std::function<std::vector<double>(const sdk::Detector*)> read;  // empty when the type is wrong
    std::vector<double> expected;
  };
  // Reads the constants when the detector has the expected type, else nothing.
  auto as = []<class T>(std::vector<double> (*reader)(const T*)) {
    return [reader](const sdk::Detector* d) -> std::vector<double> {
      const auto* typed = dynamic_cast<const T*>(d);
      return typed ? reader(typed) : std::vector<double>{};
    };
  };
  // Each case pairs a table name with the getter values it must carry. For example, loop must
  // report threshold 4 and window 10.
  const Case cases[] = {
      {"loop", as(+[](const LoopDetector* d) { return std::vector<double>{double(d->threshold()), double(d->window())}; }),
       {4, 10}},
      {"deadlock", as(+[](const DeadlockDetector* d) { return std::vector<double>{double(d->timeout_secs())}; }), {60}},
      {"goal_drift", as(+[](const GoalDriftDetector* d) { return std::vector<double>{d->similarity_threshold()}; }),
       {0.4}},
      {"cost_anomaly", as(+[](const CostAnomalyDetector* d) { return std::vector<double>{d->spike_factor()}; }), {3.0}},
      {"runaway_cost",
       as(+[](const RunawayCostDetector* d) { return std::vector<double>{d->acceleration_threshold()}; }), {1.2}},
      {"stale_context",
       as(+[](const StaleContextDetector* d) {
         return std::vector<double>{double(d->max_reads()), d->pressure_threshold()};
       }),
       {3, 0.85}},
      {"variety_collapse",
       as(+[](const VarietyCollapseDetector* d) { return std::vector<double>{d->similarity_threshold()}; }), {0.85}},
      {"conversation_stall",
       as(+[](const ConversationStallDetector* d) { return std::vector<double>{double(d->timeout_secs())}; }), {45}},
      {"output_degradation",
       as(+[](const OutputDegradationDetector* d) { return std::vector<double>{d->decline_threshold()}; }), {0.3}},
      {"resource_exhaustion",
       as(+[](const ResourceExhaustionDetector* d) {
         return std::vector<double>{d->disk_threshold_pct(), d->other_threshold_pct()};
       }),
       {80.0, 90.0}},
  };
  // The null check on the lookup comes first, so a missing name fails that case before c.read
  // runs.
  for (const auto& c : cases) {
    const auto* d = detector(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(c.read(d), c.expected) << c.name;
  }
  // The hallucination detector is checked apart from the cases, since its value is a string: the
  // working directory must be ".".
  const auto* hallucination = dynamic_cast<const HallucinationDetector*>(detector("hallucination"));
  ASSERT_NE(hallucination, nullptr);
  EXPECT_EQ(hallucination->working_dir(), ".");

  const sdk::Strategy* compact = nullptr;
  for (const auto& s : r.strategies())
    if (s->name() == "compact") compact = s.get();
  // The compact strategy is found by name, then cast to its concrete type; its target ratio must
  // be 0.6.
  const auto* typed = dynamic_cast<const zevra::strategies::CompactStrategy*>(compact);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->target_ratio(), 0.6);
}

// The built-in strategies' priorities decide the order in which a preset's
// registry asks them; ties keep the preset's list order.
TEST(Factory, PresetStrategiesAskedInDescendingPriority) {
  struct Case {
    sdk::Preset preset;
    std::vector<std::string_view> order;
  };
  // Each list is the exact order the preset's registry yields. For example, Solo asks replace
  // first and nudge last.
  const Case cases[] = {
      {sdk::Preset::ClaudeCode,
       {"replace", "interject", "pause", "rollback", "escalate", "compact", "degrade", "nudge"}},
      {sdk::Preset::Solo, {"replace", "pause", "escalate", "compact", "nudge"}},
      {sdk::Preset::Langgraph, {"pause", "rollback", "reroute", "compact", "nudge"}},
      {sdk::Preset::Crewai, {"replace", "pause", "diversify", "fork", "nudge"}},
      {sdk::Preset::Agno, {"replace", "pause", "compact", "diversify", "nudge"}},
      {sdk::Preset::SemanticKernel, {"isolate", "quarantine", "pause", "escalate", "nudge"}},
  };
  // Comparing whole name vectors catches both a wrong order and a missing or extra strategy.
  for (const auto& c : cases) {
    auto r = build_registry_from_preset(c.preset);
    std::vector<std::string_view> names;
    for (const auto& s : r.strategies()) names.push_back(s->name());
    EXPECT_EQ(names, c.order) << sdk::name_of(c.preset);
  }
}

}  // namespace
}  // namespace zevra::harness
