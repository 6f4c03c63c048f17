#include "zevra/harness/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zevra/harness/factory.hpp"

namespace zevra::harness {
namespace {

using namespace testing;

// A plug-in that throws is a fault, not an error value: the blocking call
// must rethrow it on the calling thread (after tearing the runtime down)
// instead of turning it into a ZevraError.
struct FaultCase {
  const char* name;
  std::function<PluginRegistry()> registry;
};

PluginRegistry throwing_observer() {
  PluginRegistry r;
  r.register_observer(std::make_shared<FakeObserver>(
      "boom", [](const AgentEvent&) -> std::optional<Json> { throw std::logic_error("observer broke"); }));
  return r;
}

PluginRegistry throwing_detector() {
  PluginRegistry r;
  r.register_detector(std::make_shared<FakeDetector>(
      "boom", [](std::string_view, std::span<const Json>) -> std::vector<DetectedIssue> {
        throw std::logic_error("detector broke");
      }));
  return r;
}

class BlockingRuntimeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BlockingRuntimeFault, FaultIsRethrownNotReturnedAsError) {
  for (bool dry : {false, true}) {
    sdk::MockAgent agent("py-agent", 4, true, 0);
    RunnerConfig config;
    config.dry_run = dry;
    try {
      auto res = block_on_registry_run(GetParam().registry(), std::nullopt, config, agent, "t");
      ADD_FAILURE() << "no exception; ok=" << res.ok();
    } catch (const RuntimeBuildError&) {
      ADD_FAILURE() << "a fault must not look like a runtime build failure";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find("broke"), std::string::npos) << e.what();
    }
  }
  // The next call builds its own runtime and runs normally.
  sdk::MockAgent agent("py-agent", 4, true, 0);
  auto res = block_on_harness_session(sdk::Preset::Solo, agent, "t");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value().observation_count, 9u);
  EXPECT_TRUE(res.value().success);
}

INSTANTIATE_TEST_SUITE_P(Plugins, BlockingRuntimeFault,
                         ::testing::Values(FaultCase{"observer", throwing_observer},
                                           FaultCase{"detector", throwing_detector}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait hook runs on the calling thread while the runtime's threads run
// the session; a stop it requests ends a run of a million turns within a
// turn or an event, whichever phase the run is in, and the next call runs
// normally.
TEST(BlockingRuntimeStop, WaitHookCanStopALongRun) {
  for (int hook_calls_before_stop : {1, 20}) {
    std::stop_source stop;
    sdk::MockAgent agent("py-agent", 1'000'000, true, 0);
    agent.stop_on(stop.get_token());
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    bool on_caller = true;
    const auto started = std::chrono::steady_clock::now();
    auto res = block_on_harness_session(sdk::Preset::ClaudeCode, agent, "t", stop.get_token(), [&] {
      on_caller = on_caller && std::this_thread::get_id() == caller;
      if (++calls == hook_calls_before_stop) stop.request_stop();
    });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "Internal error: run stopped");
    EXPECT_GE(calls, hook_calls_before_stop);
    EXPECT_TRUE(on_caller);
    // A full run takes many minutes; a stopped one ends about when asked.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
  // A short run with a hook that never stops it completes normally. An
  // observer holds the run's first event until the hook has been called
  // (at most 30 s), so the hook is seen to run, on the calling thread,
  // however fast or slow the machine.
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    sdk::MockAgent agent("py-agent", 4, true, 0);
    const auto caller = std::this_thread::get_id();
    std::mutex mu;
    std::condition_variable called;
    int calls = 0;
    bool on_caller = true;
    bool held = false;
    PluginRegistry registry = build_registry_from_preset(sdk::Preset::Solo);
    registry.register_observer(std::make_shared<FakeObserver>("gate", [&](const AgentEvent&) -> std::optional<Json> {
      std::unique_lock lk(mu);
      if (!std::exchange(held, true)) called.wait_for(lk, std::chrono::seconds(30), [&] { return calls > 0; });
      return std::nullopt;
    }));
    RunnerConfig config;
    config.dry_run = dry;
    auto res = block_on_registry_run(std::move(registry), std::nullopt, config, agent, "t", [&] {
      {
        std::lock_guard lk(mu);
        on_caller = on_caller && std::this_thread::get_id() == caller;
        ++calls;
      }
      called.notify_all();
    });
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.value().observation_count, 9u);
    std::lock_guard lk(mu);
    EXPECT_TRUE(held);
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(on_caller);
  }
}

// A stop requested through the run's own token ends it between events even
// when the agent itself ignores it (it plays its whole script).
TEST(BlockingRuntimeStop, RunnerStopsBetweenEvents) {
  std::stop_source stop;
  stop.request_stop();
  sdk::MockAgent agent("py-agent", 50, true, 0);  // no stop_on: the agent completes
  RunnerConfig config;
  config.stop = stop.get_token();
  auto res = block_on_registry_run(build_registry_from_preset(sdk::Preset::Solo), std::nullopt, config, agent, "t");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Internal error: run stopped");
}

// A hook that throws is not called again; its exception leaves the call once
// the run has ended (here stopped by the hook itself).
TEST(BlockingRuntimeStop, ThrowingWaitHookIsRethrownAfterTheRun) {
  std::stop_source stop;
  sdk::MockAgent agent("py-agent", 1'000'000, true, 0);
  agent.stop_on(stop.get_token());
  int calls = 0;
  EXPECT_THROW(block_on_harness_session(sdk::Preset::Solo, agent, "t", stop.get_token(),
                                        [&] {
                                          ++calls;
                                          stop.request_stop();
                                          throw std::runtime_error("hook broke");
                                        }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zevra::harness
