// The engine's own cost: whole mock runs on a per-call runtime, and one
// pipeline cycle over a full history.
#include <memory>

#include <benchmark/benchmark.h>

#include "zevra/harness/pipeline.hpp"
#include "zevra/harness/plugin_registry.hpp"
#include "zevra/harness/runtime.hpp"
#include "zevra/sdk/agent.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/presets.hpp"

namespace {

using namespace zevra;

// Each iteration makes a fresh MockAgent with state.range(0) turns and runs a whole session on the
// preset. A failed result marks the benchmark as errored instead of timing it.
void preset_run(benchmark::State& state, sdk::Preset preset) {
  const auto turns = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    sdk::MockAgent agent("py-agent", turns, true, 0);
    auto r = harness::block_on_harness_session(preset, agent, "benchmark task");
    if (!r.ok()) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_SoloRun(benchmark::State& state) { preset_run(state, sdk::Preset::Solo); }
void BM_ClaudeCodeRun(benchmark::State& state) { preset_run(state, sdk::Preset::ClaudeCode); }
// Arg(0) is registered for Solo only, which times a run with no turns.
BENCHMARK(BM_SoloRun)->Arg(0)->Arg(4)->Arg(255)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClaudeCodeRun)->Arg(4)->Arg(255)->Unit(benchmark::kMicrosecond);

// The engine alone: empty registry, runtime built per call.
void BM_EmptyRegistryRun(benchmark::State& state) {
  const auto turns = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    sdk::MockAgent agent("py-agent", turns, true, 0);
    // An empty registry with a default RunnerConfig, so the time excludes every plug-in.
    auto r = harness::block_on_registry_run(harness::PluginRegistry{}, std::string("bench"), harness::RunnerConfig{},
                                            agent, "benchmark task");
    if (!r.ok()) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EmptyRegistryRun)->Arg(4)->Arg(255)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CycleFullHistoryEmptyRegistry(benchmark::State& state) {
  // The history is filled once with 500 ThinkingStart events. Every timed cycle then runs on this
  // same pipeline, which is never rebuilt.
  harness::Pipeline pipeline(std::make_shared<const harness::PluginRegistry>(), false);
  for (int i = 0; i < 500; ++i) {
    pipeline.feed(sdk::AgentEvent::ThinkingStart{"py-agent", sdk::Timestamp::now()});
  }
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.cycle("py-agent"));
}
// No unit is set, so results appear in the library's default nanoseconds.
BENCHMARK(BM_CycleFullHistoryEmptyRegistry);

}  // namespace

BENCHMARK_MAIN();
