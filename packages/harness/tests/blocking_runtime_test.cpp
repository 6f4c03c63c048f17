#include "zevra/harness/runtime.hpp"

#include <functional>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace zevra::harness
