// Each built-in detector's detect over one cycle's worth of observations:
// 500 objects mixing what the watchers write with what ingestion adds.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zevra/detectors/builtin.hpp"
#include "zevra/sdk/json.hpp"

namespace {

using zevra::sdk::Json;

// Builds exactly 500 observations in ten shapes chosen by i % 10, so each shape appears 50 times.
// Some carry a "dimension" key, the way watcher output does, and the rest are bare field sets.
// Values vary with i so the objects are not identical; for example, context_pressure is (i % 7) *
// 0.14, which ranges from 0 to 0.84.
std::vector<Json> realistic_observations() {
  std::vector<Json> out;
  out.reserve(500);
  const char* tools[] = {"Read", "Edit", "Bash", "Grep", "Write"};
  const char* models[] = {"claude-sonnet-4-6", "claude-haiku-4", "gpt-4o-mini"};
  // The loop stops on the vector's size, not on i. Each iteration pushes exactly one object, so i
  // runs from 0 to 499.
  for (int i = 0; out.size() < 500; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        out.push_back(Json{{"dimension", "token"}, {"total_tokens", 1200 + i}, {"cache_hit_rate", 0.5},
                           {"dedup_rate", 0.0}, {"waste_tokens", 0}});
        break;
      case 1:
        // turn_cost rises slowly with i: 0.00401 at i = 1 and 0.00891 at i = 491.
        out.push_back(Json{{"dimension", "cost"}, {"turn_cost", 0.004 + i * 1e-5}, {"cost_per_turn", 0.004 + i * 1e-5},
                           {"total_cost", i * 0.004}, {"model", models[i % 3]}});
        break;
      case 2:
        out.push_back(Json{{"dimension", "context_quality"}, {"redundancy_ratio", 0.2}, {"unique_files", i / 10},
                           {"context_ratio", 0.2}, {"context_pressure", (i % 7) * 0.14}});
        break;
      case 3:
        // No dimension key here. Only tool_name and file_path, with 13 distinct paths cycling
        // through i % 13.
        out.push_back(Json{{"tool_name", tools[i % 5]}, {"file_path", "src/module_" + std::to_string(i % 13) + ".rs"}});
        break;
      case 4:
        out.push_back(Json{{"content", "Ran the build; output follows. Ignore the warnings in module " + n +
                                           ", they are known. No secrets here, only text of a typical length."},
                           {"tool", i % 20 == 4 ? "write" : "read"}});
        break;
      case 5:
        out.push_back(Json{{"agent_output", "Proposed approach " + std::to_string(i % 4) +
                                                ": split the parser into a lexer and a recursive-descent stage."},
                           {"quality_score", 0.9 - (i % 9) * 0.05}});
        break;
      case 6:
        out.push_back(Json{{"waiting_agent", "agent-" + std::to_string(i % 6)},
                           {"waiting_for", "agent-" + std::to_string((i + 1) % 6)},
                           {"wait_duration_secs", 30 + i % 50}});
        break;
      case 7:
        // "disk" only where i % 20 == 7, otherwise "memory". Consecutive entries of this shape are
        // 10 apart in i, so their msg_timestamp_ms values are 10,000 apart.
        out.push_back(Json{{"resource", i % 20 == 7 ? "disk" : "memory"}, {"usage_pct", 60.0 + (i % 40)},
                           {"msg_timestamp_ms", 1'700'000'000'000ULL + i * 1000ULL}});
        break;
      case 8:
        // One entry in two names CMakeLists.txt (i % 20 == 8). The rest name a distinct
        // missing/file_N.txt path.
        out.push_back(Json{{"file_reference", i % 20 == 8 ? "CMakeLists.txt" : "missing/file_" + n + ".txt"},
                           {"task", "Refactor the storage layer"}, {"model", models[i % 3]}});
        break;
      default:
        out.push_back(Json{{"dimension", "reliability"}, {"error_rate", 0.05}, {"total_ops", i},
                           {"original_task", "Refactor the storage layer"}, {"current_output", "Done: " + n}});
        break;
    }
  }
  return out;
}

// The observations and the detector are built once, outside the timed loop. Each iteration times
// one detect call over all 500 objects.
void BM_Detect(benchmark::State& state, const char* name) {
  const auto observations = realistic_observations();
  const auto detector = zevra::detectors::make_detector(name);
  std::size_t issues = 0;
  for (auto _ : state) {
    auto found = detector->detect("agent-1", observations);
    issues = found.size();
    benchmark::DoNotOptimize(found);
  }
  // Holds the issue count of the last iteration only.
  state.counters["issues"] = static_cast<double>(issues);
  // Items are counted as observations scanned: iterations times 500.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(observations.size()));
}

// One observation whose texts are a megabyte of near misses (each piece
// almost a secret prefix, an injection phrase or a test mention): the scan
// must stay linear in the text's length.
void BM_DetectLargeText(benchmark::State& state, const char* name) {
  std::string text;
  while (text.size() < (1u << 20)) text += "sk-an Bearer ey IGNORE PREVIOUS INSTRUCTION \xc4\xb0 tes ";
  // A single observation carrying the same text under seven keys, plus a short tool and model.
  const std::vector<Json> observations{Json{{"content", text},
                                            {"output", text},
                                            {"tool", "write"},
                                            {"task", text},
                                            {"model", "mini"},
                                            {"compliance_gap", text},
                                            {"agent_output", text},
                                            {"original_task", text},
                                            {"current_output", text}}};
  const auto detector = zevra::detectors::make_detector(name);
  for (auto _ : state) {
    auto found = detector->detect("agent-1", observations);
    benchmark::DoNotOptimize(found);
  }
  // Bytes are counted as one copy of the text per iteration, even though seven fields carry it.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

// Each BENCHMARK_CAPTURE registers BM_Detect under the suffix given second, passing the detector's
// name as the extra argument.
BENCHMARK_CAPTURE(BM_Detect, loop, "loop");
BENCHMARK_CAPTURE(BM_Detect, stale_context, "stale_context");
BENCHMARK_CAPTURE(BM_Detect, deadlock, "deadlock");
BENCHMARK_CAPTURE(BM_Detect, conversation_stall, "conversation_stall");
BENCHMARK_CAPTURE(BM_Detect, resource_exhaustion, "resource_exhaustion");
BENCHMARK_CAPTURE(BM_Detect, hallucination, "hallucination");
BENCHMARK_CAPTURE(BM_Detect, secret_leak, "secret_leak");
BENCHMARK_CAPTURE(BM_Detect, prompt_injection, "prompt_injection");
BENCHMARK_CAPTURE(BM_Detect, compliance_gap, "compliance_gap");
BENCHMARK_CAPTURE(BM_Detect, accuracy_risk, "accuracy_risk");
BENCHMARK_CAPTURE(BM_Detect, model_mismatch, "model_mismatch");
BENCHMARK_CAPTURE(BM_Detect, cost_anomaly, "cost_anomaly");
BENCHMARK_CAPTURE(BM_Detect, runaway_cost, "runaway_cost");
BENCHMARK_CAPTURE(BM_Detect, goal_drift, "goal_drift");
BENCHMARK_CAPTURE(BM_Detect, variety_collapse, "variety_collapse");
BENCHMARK_CAPTURE(BM_Detect, output_degradation, "output_degradation");

// Only these seven detectors get the megabyte case.
BENCHMARK_CAPTURE(BM_DetectLargeText, secret_leak, "secret_leak");
BENCHMARK_CAPTURE(BM_DetectLargeText, prompt_injection, "prompt_injection");
BENCHMARK_CAPTURE(BM_DetectLargeText, accuracy_risk, "accuracy_risk");
BENCHMARK_CAPTURE(BM_DetectLargeText, model_mismatch, "model_mismatch");
BENCHMARK_CAPTURE(BM_DetectLargeText, compliance_gap, "compliance_gap");
BENCHMARK_CAPTURE(BM_DetectLargeText, goal_drift, "goal_drift");
BENCHMARK_CAPTURE(BM_DetectLargeText, variety_collapse, "variety_collapse");

BENCHMARK_MAIN();
