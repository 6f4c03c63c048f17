// The runs that the Python benchmark times, driven from C++ alone: one
// harness session per iteration with the mock agent "py-agent" on the solo
// preset, runtime built and torn down each time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zevra/harness/runtime.hpp"
#include "zevra/sdk/agent.hpp"
#include "zevra/sdk/presets.hpp"

namespace {

void run_once(benchmark::State& state, std::uint32_t turns) {
  zevra::sdk::MockAgent agent(std::string("py-agent"), turns, true, zevra::sdk::AgentType{});
  auto result = zevra::harness::block_on_harness_session(zevra::sdk::Preset::Solo, agent, "t");
  if (!result) {
    state.SkipWithError(result.error().message().c_str());
    return;
  }
  benchmark::DoNotOptimize(result.value().observation_count);
}

void BM_HarnessSession4Turns(benchmark::State& state) {
  for (auto _ : state) run_once(state, 4);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HarnessSession4Turns)->UseRealTime();

void BM_HarnessSession255Turns(benchmark::State& state) {
  for (auto _ : state) run_once(state, 255);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HarnessSession255Turns)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
