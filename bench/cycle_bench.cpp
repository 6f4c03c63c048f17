// A full pipeline cycle with the built-in plug-ins of a preset, over a full
// history of mock-agent style turns, and whole mock runs on the solo preset.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "zevra/harness/event_bus.hpp"
#include "zevra/harness/factory.hpp"
#include "zevra/harness/pipeline.hpp"
#include "zevra/harness/plugin_registry.hpp"
#include "zevra/harness/runtime.hpp"
#include "zevra/sdk/agent.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/presets.hpp"

namespace {

using namespace zevra;
using sdk::AgentEvent;
using sdk::Json;

constexpr const char* kAgent = "bench-agent";

// One turn of a coding agent: thinking, a tool call with its result, the
// token usage of the turn, and now and then a message or a final output.
void feed_turn(harness::Pipeline& p, std::uint32_t i) {
  const auto ts = sdk::Timestamp::now();
  p.feed(AgentEvent::ThinkingStart{kAgent, ts});
  p.feed(AgentEvent::ThinkingDelta{kAgent, "Let me look at the next part of the code.", ts});
  p.feed(AgentEvent::ThinkingEnd{kAgent, ts});

  Json args = Json::object();
  std::string tool;
  switch (i % 3) {
    case 0:
      tool = "Read";
      args["file_path"] = "src/module_" + std::to_string(i % 11) + ".rs";
      break;
    case 1:
      tool = "Bash";
      args["command"] = "cargo test --package core -- turn_" + std::to_string(i);
      break;
    default:
      tool = "Grep";
      args["pattern"] = "fn handle_" + std::to_string(i % 5);
      args["path"] = "src";
      break;
  }
  p.feed(AgentEvent::ToolCallStart{kAgent, tool, std::move(args), ts});
  std::string content = (i % 7 == 0) ? "test result: FAILED. 3 passed; 1 failed"
                                     : "fn handle_request(req: Request) -> Response { /* turn " + std::to_string(i) + " */ }";
  p.feed(AgentEvent::ToolCallEnd{kAgent, tool, sdk::ToolResult{std::move(content), i % 9 == 0, 20 + (i * 37) % 400, 150},
                                 ts});
  p.feed(AgentEvent::TokenUsage{kAgent, 1200 + (i % 17) * 40, 180 + (i % 5) * 30, (i % 2) ? 900u : 0u, 64,
                                "claude-sonnet-4-6", ts});
  if (i % 4 == 0) {
    p.feed(AgentEvent::MessageReceived{kAgent, "user", sdk::MessageContent{sdk::MessageContent::Text{"please continue"}},
                                       ts});
  }
  if (i % 5 == 0) p.feed(AgentEvent::OutputComplete{kAgent, "Updated the handler and ran the tests.", ts});
}

std::unique_ptr<harness::Pipeline> full_pipeline(sdk::Preset preset) {
  auto registry = std::make_shared<const harness::PluginRegistry>(harness::build_registry_from_preset(preset));
  auto p = std::make_unique<harness::Pipeline>(std::move(registry), false);
  for (std::uint32_t i = 0; p->bus().history().size() < harness::EventBus::kDefaultMaxHistory || i < 80; ++i) {
    feed_turn(*p, i);
  }
  return p;
}

// One cycle over a full 500-event history. The pipeline (and with it the
// plug-ins' running state and the cycle record) is rebuilt every 64 cycles,
// outside the timing, so memory stays bounded.
void preset_cycle(benchmark::State& state, sdk::Preset preset) {
  auto pipeline = full_pipeline(preset);
  std::uint64_t n = 0;
  for (auto _ : state) {
    if (++n % 64 == 0) {
      state.PauseTiming();
      pipeline = full_pipeline(preset);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(pipeline->cycle(kAgent));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(harness::EventBus::kDefaultMaxHistory));
  const auto& last = pipeline->cycles().back();
  state.counters["observations"] = static_cast<double>(last.observation_count);
  state.counters["detections"] = static_cast<double>(last.detections.size());
}

void BM_CycleFullHistoryClaudeCode(benchmark::State& state) { preset_cycle(state, sdk::Preset::ClaudeCode); }
void BM_CycleFullHistorySolo(benchmark::State& state) { preset_cycle(state, sdk::Preset::Solo); }
BENCHMARK(BM_CycleFullHistoryClaudeCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleFullHistorySolo)->Unit(benchmark::kMicrosecond);

// Whole mock runs on the solo preset, runtime built per call (4 turns is the
// quick-run shape).
void BM_SoloMockRun(benchmark::State& state) {
  const auto turns = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    sdk::MockAgent agent("bench-agent", turns, true, 0);
    auto r = harness::block_on_harness_session(sdk::Preset::Solo, agent, "benchmark task");
    if (!r.ok()) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SoloMockRun)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoloMockRun)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
