/*
 * Drives whole sessions through Runtime and the blocking entry points and checks the counts they
 * report. A cycle runs after every third counted event, after every ToolCallEnd, and once more at
 * the end. The tests check that cadence with the mock agent, with scripted event lists and with
 * every preset. They also check what observers and detectors see, that a failing agent runs no
 * cycle, that dry runs offer nothing and that interventions are dropped once the channel is full.
 * Session-id creation and the mapping to the harness result are checked on their own.
 */
#include "zevra/harness/runner.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zevra/harness/runtime.hpp"

namespace zevra::harness {
namespace {

using namespace testing;

// Cycles a mock agent of T turns gets: its 4T+1 counted events, a cycle after
// every third and after every ToolCallEnd (one cycle when both), plus the final one.
struct TurnsCase {
  std::uint32_t turns;
  std::uint64_t cycles;
};
// Worked case: one turn gives 5 counted events. The third runs a cycle, the ToolCallEnd (which is
// not the third) runs another, and the final cycle makes 3. With 0 turns the agent's Started is
// the only counted event, so only the final cycle runs.
const TurnsCase kTurnCases[] = {{0, 1},     {1, 3},     {2, 6},     {3, 7},
                                {4, 9},     {50, 102},  {255, 511}, {256, 513},
                                {1000, 2001}};

// Runs of every preset: each cycle has every observer walk the whole history
// (up to 500 events), so a long run costs minutes in the unoptimised checked
// build. That build looks for memory faults and undefined behaviour, which a
// run of 50 turns shows as well; the optimised build checks the cadence of
// every preset at 1,000 turns.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kPresetTurns[] = {0, 1, 4, 50};
#else
// Every value here must also be a turns value in kTurnCases; CountsFollowTheCadence skips the
// other cases and counts its runs to prove this.
constexpr std::uint32_t kPresetTurns[] = {0, 1, 4, 1000};
#endif

// The coroutine lambda captures nothing and takes its arguments by value, so they live in the
// coroutine frame until the run ends. The registry is turned into a shared const pointer for the
// Pipeline.
SessionRunResult run_session(PluginRegistry r, sdk::AgentAdapter& agent, std::string task = "t",
                             bool dry_run = false, std::string id = "sess") {
  auto run = [](PluginRegistry reg, sdk::AgentAdapter& a, std::string tk, bool dry,
                std::string sid) -> boost::asio::awaitable<SessionRunResult> {
    Runtime rt(sid, Pipeline(std::make_shared<const PluginRegistry>(std::move(reg)), dry));
    co_return co_await rt.run(a, tk);
  };
  return run_sync(run(std::move(r), agent, std::move(task), dry_run, std::move(id)));
}

// A registry whose detector reports one issue per cycle and whose strategy
// answers every issue.
PluginRegistry always_intervene() {
  // The detector answers each call with one issue whose description is the agent id. The strategy
  // has no answer function, so it answers every issue. Each cycle therefore counts one detection
  // and one intervention, which is why MockTurns expects all three counts to be equal.
  PluginRegistry r;
  r.register_detector(std::make_shared<FakeDetector>(
      "d", [](std::string_view a, std::span<const Json>) { return std::vector<DetectedIssue>{issue("x", std::string(a))}; }));
  r.register_strategy(std::make_shared<FakeStrategy>("s", 1, nullptr));
  return r;
}

class MockTurns : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(MockTurns, CyclesFollowTheCadence) {
  const auto c = GetParam();
  sdk::MockAgent agent("py-agent", c.turns, true, 0);
  auto res = run_session(always_intervene(), agent);
  ASSERT_TRUE(res.ok());
  const SessionResult& s = res.value();
  EXPECT_EQ(s.event_count, 4 * c.turns + 1);
  EXPECT_EQ(s.stats.total_cycles, c.cycles);
  EXPECT_EQ(s.stats.total_detections, c.cycles);
  EXPECT_EQ(s.stats.intervention_cycles, c.cycles);
  EXPECT_EQ(s.agent_id, "py-agent");
  EXPECT_EQ(s.session_id, "sess");
  EXPECT_TRUE(s.outcome.success);
  EXPECT_EQ(s.outcome.summary, "Completed " + std::to_string(c.turns) + " mock turns for: t");
}

INSTANTIATE_TEST_SUITE_P(Turns, MockTurns, ::testing::ValuesIn(kTurnCases));

// With 4 mock turns there are 9 cycles. The first runs after the third counted event, so its
// history is the runner's own Started plus the agent's Started, thinking_start and
// tool_call_start. The last cycle sees all 19 events, Completed included, even though Completed is
// not counted.
TEST(Runner, HistoryOfTheFirstCycleHoldsRunnerAndAgentEvents) {
  std::vector<std::vector<std::string>> histories;
  PluginRegistry r;
  auto recorder = std::make_shared<FakeObserver>("rec", [](const AgentEvent& e) {
    return Json{{"type", std::string(e.type_name())}};
  });
  r.register_observer(recorder);
  r.register_detector(std::make_shared<FakeDetector>("d", [&](std::string_view, std::span<const Json> obs) {
    std::vector<std::string> h;
    for (const auto& o : obs) h.push_back(o["type"].get<std::string>());
    histories.push_back(std::move(h));
    return std::vector<DetectedIssue>{};
  }));
  sdk::MockAgent agent("m", 4, true, 0);
  ASSERT_TRUE(run_session(std::move(r), agent).ok());
  ASSERT_EQ(histories.size(), 9u);
  EXPECT_EQ(histories[0], (std::vector<std::string>{"started", "started", "thinking_start", "tool_call_start"}));
  EXPECT_EQ(histories.back().size(), 19u) << "runner's Started plus the agent's 18 events";
  EXPECT_EQ(histories.back().back(), "completed");
}

TEST(Runner, ScriptedCadence) {
  struct Case {
    const char* what;
    std::vector<AgentEvent> script;
    std::uint32_t counted;
    std::uint64_t cycles;
  };
  // In the second case each of the two ToolCallEnds runs a cycle, plus the final one, 3 in all. In
  // the first case the ToolCallEnd is also the third event, so only one cycle runs there.
  const Case cases[] = {
      {"ToolCallEnd as 3rd counted event runs one cycle", {thinking(), thinking(), tool_end()}, 3, 2},
      {"ToolCallEnd as 1st and 2nd", {tool_end(), tool_end()}, 2, 3},
      {"Completed and Failed are never counted",
       {completed(), failed(), thinking(), thinking(), completed(), failed(), thinking()}, 3, 2},
      {"agent's own Started is counted", {started(), thinking(), thinking()}, 3, 2},
      {"nothing sent", {}, 0, 1},
      {"only terminal events", {completed(), failed(), completed()}, 0, 1},
  };
  for (const auto& c : cases) {
    ScriptedAgent agent(c.script, ok_outcome());
    auto res = run_session(always_intervene(), agent);
    ASSERT_TRUE(res.ok()) << c.what;
    EXPECT_EQ(res.value().event_count, c.counted) << c.what;
    EXPECT_EQ(res.value().stats.total_cycles, c.cycles) << c.what;
    EXPECT_EQ(res.value().agent_type, 7) << c.what;
  }
}

TEST(Runner, TerminalEventsAreFedToObservers) {
  int terminal_seen = 0;
  PluginRegistry r;
  r.register_observer(std::make_shared<FakeObserver>("o", [&](const AgentEvent& e) -> std::optional<Json> {
    if (e.is<AgentEvent::Completed>() || e.is<AgentEvent::Failed>()) ++terminal_seen;
    return std::nullopt;
  }));
  ScriptedAgent agent({completed(), failed()}, ok_outcome());
  ASSERT_TRUE(run_session(std::move(r), agent).ok());
  // Completed and Failed reach the observer once each, and only in the final cycle, since they
  // trigger no cycle of their own.
  EXPECT_EQ(terminal_seen, 2) << "seen once, by the final cycle";
}

TEST(Runner, FailingAgentRunsNoCycleAndPassesItsErrorOn) {
  int detector_calls = 0;
  PluginRegistry r;
  r.register_detector(std::make_shared<FakeDetector>("d", [&](std::string_view, std::span<const Json>) {
    ++detector_calls;
    return std::vector<DetectedIssue>{};
  }));
  // For a successful agent these four events would run two cycles. Here the agent's error comes
  // back as the session error and the detector is never called.
  ScriptedAgent agent({thinking(), thinking(), thinking(), tool_end()},
                      sdk::make_err(sdk::ZevraError(sdk::ZevraError::RateLimited{30})));
  auto res = run_session(std::move(r), agent);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Rate limited, retry after 30s");
  EXPECT_EQ(detector_calls, 0);

  ScriptedAgent again({thinking()}, sdk::make_err(sdk::ZevraError(sdk::ZevraError::LlmApi{"down \"now\""})));
  // The blocking entry point, given no session id and the default config, passes the error message
  // through with its quotes unchanged.
  auto out = block_on_registry_run(PluginRegistry{}, std::nullopt, RunnerConfig{}, again, "t");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "LLM API error: down \"now\"");
}

TEST(Runner, DryRunCountsCyclesAndDetectionsButNoInterventions) {
  sdk::MockAgent agent("m", 4, true, 0);
  auto res = run_session(always_intervene(), agent, "t", /*dry_run=*/true);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value().stats.total_cycles, 9u);
  EXPECT_EQ(res.value().stats.total_detections, 9u);
  EXPECT_EQ(res.value().stats.intervention_cycles, 0u);

  // In dry-run mode nothing is put on the agent's intervention channel, so the receiver the keeper
  // holds stays empty.
  ScriptedAgent keeper({thinking(), thinking(), thinking()}, ok_outcome(), /*keep_interventions=*/true);
  ASSERT_TRUE(run_session(always_intervene(), keeper, "t", true).ok());
  EXPECT_EQ(keeper.kept.size(), 0u) << "nothing is offered in dry-run mode";
}

TEST(Runner, InterventionsAreOfferedWithoutWaitingAndDroppedWhenFull) {
  // 300 counted events: 100 cycles while draining, one intervention each; the
  // channel holds 64 and the rest are dropped. The final cycle's is not offered.
  std::vector<AgentEvent> script(300, thinking());
  // 300 thinking events run a cycle after every third, 100 in all, plus the final cycle. The agent
  // reads nothing until it has sent everything, so the channel fills to its capacity and later
  // offers are dropped rather than waited on.
  ScriptedAgent keeper(script, ok_outcome(), /*keep_interventions=*/true);
  auto res = run_session(always_intervene(), keeper);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value().stats.total_cycles, 101u);
  EXPECT_EQ(keeper.kept.size(), kInterventionChannelCapacity);

  ScriptedAgent few({thinking(), thinking(), thinking(), tool_end()}, ok_outcome(), true);
  ASSERT_TRUE(run_session(always_intervene(), few).ok());
  // The cycles at the third event and at the ToolCallEnd offer one intervention each. The final
  // cycle offers none, so 2 are kept.
  EXPECT_EQ(few.kept.size(), 2u);
}

TEST(Runner, MockAgentNeverReceivesAnIntervention) {
  sdk::MockAgent agent("m", 10, true, 0);
  auto res = run_session(always_intervene(), agent);
  ASSERT_TRUE(res.ok());
  // Every cycle, the final one included, still counts as an intervention cycle with the mock
  // agent.
  EXPECT_EQ(res.value().stats.intervention_cycles, res.value().stats.total_cycles);
}

TEST(Runner, SessionIdsGivenOrFresh) {
  EXPECT_EQ(session_id_or_new(std::string("my-session")), "my-session");
  // A given id is kept even when it is empty; only nullopt gets a fresh one.
  EXPECT_EQ(session_id_or_new(std::string("")), "");
  std::set<std::string> fresh;
  for (int i = 0; i < 3; ++i) {
    auto id = session_id_or_new(std::nullopt);
    // A fresh id has the version-4 UUID layout: lowercase hex, hyphens at indexes 8, 13, 18 and
    // 23, version digit 4 at index 14, and variant digit 8, 9, a or b at index 19.
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    fresh.insert(id);
  }
  EXPECT_EQ(fresh.size(), 3u);

  // The runtime keeps the id it was given, unchanged.
  sdk::MockAgent agent("m", 1, true, 0);
  auto with_id = run_session(PluginRegistry{}, agent, "t", false, "exact id \xC3\xA9");
  ASSERT_TRUE(with_id.ok());
  EXPECT_EQ(with_id.value().session_id, "exact id \xC3\xA9");
}

TEST(Runner, IntoHarnessResultMapsTheStatistics) {
  SessionResult s{"sid", "agent", sdk::AgentOutcome{"s", std::nullopt, false}, PipelineStats{9, 4, 2, 123}, 17, 3};
  // The first three statistics carry over in order, along with the agent id and the outcome's
  // success flag. The session id, the fourth statistic and the last two SessionResult fields do
  // not appear in the harness result.
  EXPECT_EQ(std::move(s).into_harness_result(), (sdk::HarnessRunResult{"agent", 9, 4, 2, false}));
}

// Every preset, through the blocking entry point the Python module uses.
class PresetRuns : public ::testing::TestWithParam<sdk::Preset> {};

TEST_P(PresetRuns, CountsFollowTheCadence) {
  std::size_t runs = 0;
  for (auto c : kTurnCases) {
    if (std::find(std::begin(kPresetTurns), std::end(kPresetTurns), c.turns) == std::end(kPresetTurns)) continue;
    ++runs;
    sdk::MockAgent agent("py-agent", c.turns, true, 0);
    auto res = block_on_harness_session(GetParam(), agent, "task");
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res.value().agent_id, "py-agent");
    EXPECT_TRUE(res.value().success);
    // The cycle count does not depend on the preset's plug-ins, so it matches the mock-agent table
    // for every preset.
    EXPECT_EQ(res.value().observation_count, c.cycles) << sdk::name_of(GetParam()) << " turns " << c.turns;
    EXPECT_LE(res.value().intervention_count, res.value().observation_count);
  }
  EXPECT_EQ(runs, std::size(kPresetTurns)) << "every length run has its case";
}

INSTANTIATE_TEST_SUITE_P(All, PresetRuns, ::testing::ValuesIn(sdk::kAllPresets),
                         [](const auto& info) {
                           // GoogleTest parameter names may hold only letters, digits and
                           // underscores, so hyphens in preset names become underscores.
                           std::string n(sdk::name_of(info.param));
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST(Runtime, BlockingRunWithEmptyRegistryAndDryRun) {
  sdk::MockAgent agent("py-agent", 1000, false, 0);
  auto res = block_on_registry_run(PluginRegistry{}, std::string("s"), RunnerConfig{true}, agent, "t");
  ASSERT_TRUE(res.ok());
  // 1000 turns give 2001 cycles, as in kTurnCases. An empty registry finds and answers nothing, so
  // both other counts are 0.
  EXPECT_EQ(res.value(), (sdk::HarnessRunResult{"py-agent", 2001, 0, 0, false}));
}

}  // namespace
}  // namespace zevra::harness
