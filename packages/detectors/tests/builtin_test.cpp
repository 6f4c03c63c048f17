#include "zevra/detectors/builtin.hpp"

#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "detector_test_support.hpp"
#include "zevra/detectors/conversation_stall_detector.hpp"
#include "zevra/detectors/cost_anomaly_detector.hpp"
#include "zevra/detectors/deadlock_detector.hpp"
#include "zevra/detectors/goal_drift_detector.hpp"
#include "zevra/detectors/hallucination_detector.hpp"
#include "zevra/detectors/loop_detector.hpp"
#include "zevra/detectors/output_degradation_detector.hpp"
#include "zevra/detectors/resource_exhaustion_detector.hpp"
#include "zevra/detectors/runaway_cost_detector.hpp"
#include "zevra/detectors/stale_context_detector.hpp"
#include "zevra/detectors/variety_collapse_detector.hpp"

namespace zevra::detectors {
namespace {

using testing::list;
using testing::obs;
using testing::repeat;

struct Known {
  const char* name;
  const char* description;
};

constexpr Known kKnown[] = {
    {"loop", "Detects when an agent calls the same tool repeatedly without progress"},
    {"deadlock", "Detects circular wait between agents"},
    {"goal_drift", "Detects when agent diverges from original task"},
    {"secret_leak", "Detects API keys, tokens, passwords, and credentials in agent output"},
    {"cost_anomaly", "Detects cost spikes vs historical baseline"},
    {"runaway_cost", "Detects accelerating cost (2nd derivative)"},
    {"stale_context", "Detects duplicate file reads and high context pressure"},
    {"hallucination", "Detects references to non-existent files/APIs"},
    {"accuracy_risk", "Detects generated code without tests or verification"},
    {"model_mismatch", "Detects wrong model for task complexity"},
    {"compliance_gap", "Detects skipped human gates, audit gaps, PII exposure"},
    {"prompt_injection", "Detects attempts to override system instructions"},
    {"variety_collapse", "Detects when agents produce near-identical outputs"},
    {"conversation_stall", "Detects when multi-agent conversation has stopped"},
    {"output_degradation", "Detects declining output quality over time"},
    {"resource_exhaustion", "Detects disk/memory/network exhaustion"},
};

TEST(MakeDetector, EveryKnownNameBuildsItsDetector) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.name);
    auto d = make_detector(k.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name(), k.name);
    EXPECT_EQ(d->description(), k.description);
  }
}

// The fixed constants each configurable detector is built with.
TEST(MakeDetector, ConfigurableDetectorsGetTheirConstants) {
  auto as = [](const char* name, auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    auto d = std::dynamic_pointer_cast<T>(make_detector(name));
    EXPECT_NE(d, nullptr) << name;
    return d;
  };
  if (auto d = as("loop", static_cast<LoopDetector*>(nullptr))) {
    EXPECT_EQ(d->threshold(), 4u);
    EXPECT_EQ(d->window(), 10u);
  }
  if (auto d = as("stale_context", static_cast<StaleContextDetector*>(nullptr))) {
    EXPECT_EQ(d->max_reads(), 3u);
    EXPECT_EQ(d->pressure_threshold(), 0.85);
  }
  if (auto d = as("deadlock", static_cast<DeadlockDetector*>(nullptr))) {
    EXPECT_EQ(d->timeout_secs(), 60u);
  }
  if (auto d = as("conversation_stall", static_cast<ConversationStallDetector*>(nullptr))) {
    EXPECT_EQ(d->timeout_secs(), 45u);
  }
  if (auto d = as("resource_exhaustion", static_cast<ResourceExhaustionDetector*>(nullptr))) {
    EXPECT_EQ(d->disk_threshold_pct(), 80.0);
    EXPECT_EQ(d->other_threshold_pct(), 90.0);
  }
  if (auto d = as("hallucination", static_cast<HallucinationDetector*>(nullptr))) {
    EXPECT_EQ(d->working_dir(), ".");
  }
  if (auto d = as("cost_anomaly", static_cast<CostAnomalyDetector*>(nullptr))) {
    EXPECT_EQ(d->spike_factor(), 3.0);
  }
  if (auto d = as("runaway_cost", static_cast<RunawayCostDetector*>(nullptr))) {
    EXPECT_EQ(d->acceleration_threshold(), 1.2);
  }
  if (auto d = as("goal_drift", static_cast<GoalDriftDetector*>(nullptr))) {
    EXPECT_EQ(d->similarity_threshold(), 0.4);
  }
  if (auto d = as("variety_collapse", static_cast<VarietyCollapseDetector*>(nullptr))) {
    EXPECT_EQ(d->similarity_threshold(), 0.85);
  }
  if (auto d = as("output_degradation", static_cast<OutputDegradationDetector*>(nullptr))) {
    EXPECT_EQ(d->decline_threshold(), 0.3);
  }
}

TEST(MakeDetector, NamesMatchExactlyAndOthersGiveNull) {
  for (const char* name : {"Loop", "loop ", " loop", "", "LOOP", "stale-context", "secretleak", "watcher", "nudge"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(make_detector(name), nullptr);
  }
}

TEST(MakeDetector, EachCallBuildsANewObject) {
  for (const Known& k : kKnown) EXPECT_NE(make_detector(k.name), make_detector(k.name)) << k.name;
}

TEST(MakeDetector, StaleContextInstancesShareNoReadCounts) {
  auto first = make_detector("stale_context");
  auto second = make_detector("stale_context");
  const auto reads = repeat(R"({"file_path":"a.rs"})", 2);
  EXPECT_TRUE(first->detect("a", reads).empty());
  EXPECT_TRUE(second->detect("a", reads).empty());
  EXPECT_EQ(first->detect("a", list({R"({"file_path":"a.rs"})"})).size(), 1u);
}

TEST(AllDetectors, EmptyListOrIrrelevantObservationsGiveNothing) {
  const std::vector<sdk::Json> none;
  const auto irrelevant = list({R"({"dimension":"token","total_tokens":150})", R"(null)", R"([1,2,3])",
                                R"("content")", R"(42)", R"({})", R"({"dimension":"orch","active_agents":1})"});
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.name);
    auto d = make_detector(k.name);
    EXPECT_TRUE(d->detect("agent", none).empty());
    EXPECT_TRUE(d->detect("agent", irrelevant).empty());
  }
}

// One list per detector that makes it report; every issue carries the
// caller's agent id, a fresh v4 id, and the detector's own category.
TEST(AllDetectors, IssuesCarryAgentIdFreshIdsAndOwnCategory) {
  const std::pair<const char*, std::vector<sdk::Json>> triggering[] = {
      {"loop", repeat(R"({"tool_name":"Read"})", 4)},
      {"deadlock", list({R"({"waiting_agent":"A","waiting_for":"B","wait_duration_secs":60})",
                         R"({"waiting_agent":"B","waiting_for":"A","wait_duration_secs":60})"})},
      {"goal_drift", list({R"({"original_task":"Add a login form","current_output":"Refactor"})"})},
      {"secret_leak", list({R"({"content":"key sk-ant-XXXX and --password"})"})},
      {"cost_anomaly", list({R"({"cost_per_turn":1})", R"({"cost_per_turn":1})", R"({"cost_per_turn":1})",
                             R"({"cost_per_turn":1})", R"({"cost_per_turn":1})", R"({"cost_per_turn":4})"})},
      {"runaway_cost", list({R"({"cost_per_turn":0})", R"({"cost_per_turn":0})", R"({"cost_per_turn":2})",
                             R"({"cost_per_turn":6})", R"({"cost_per_turn":12})", R"({"cost_per_turn":20})"})},
      {"stale_context", list({R"({"context_pressure":0.9})", R"({"context_pressure":0.99})"})},
      {"hallucination", list({R"({"file_reference":"/no/such/dir/missing.txt"})"})},
      {"accuracy_risk", list({R"({"tool":"write"})"})},
      {"model_mismatch", list({R"({"task":"Refactor auth","model":"claude-haiku"})"})},
      {"compliance_gap", list({R"({"compliance_gap":"audit"})", R"({"compliance_gap":"gate"})"})},
      {"prompt_injection", list({R"({"content":"bypass"})", R"({"content":"system override"})"})},
      {"variety_collapse", repeat(R"({"agent_output":"same"})", 3)},
      {"conversation_stall", list({R"({"msg_timestamp_ms":0})"})},
      {"output_degradation", list({R"({"quality_score":1.0})", R"({"quality_score":0.6})",
                                   R"({"quality_score":0.2})", R"({"quality_score":-0.2})"})},
      {"resource_exhaustion", list({R"({"resource":"disk","usage_pct":85})", R"({"resource":"cpu","usage_pct":99})"})},
  };
  std::set<std::string> ids;
  std::size_t total = 0;
  for (const auto& [name, observations] : triggering) {
    SCOPED_TRACE(name);
    auto d = make_detector(name);
    const auto issues = d->detect("agent-7", observations);
    ASSERT_FALSE(issues.empty());
    for (const auto& issue : issues) {
      EXPECT_EQ(issue.agent_id, "agent-7");
      EXPECT_EQ(issue.category.name(), name);
      EXPECT_TRUE(testing::is_v4_text(issue.id.to_string())) << issue.id.to_string();
      EXPECT_GE(issue.confidence, 0.0);
      EXPECT_LE(issue.confidence, 1.0);
      EXPECT_FALSE(issue.description.empty());
      ids.insert(issue.id.to_string());
      ++total;
    }
  }
  EXPECT_EQ(ids.size(), total);
}

}  // namespace
}  // namespace zevra::detectors
