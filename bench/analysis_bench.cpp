// The session analysis document of a full session: 1,000 stored events,
// 500 observations and 100 detections. Goal: built and written in under
// 2 ms. Also the copy taken under the store's read lock (the only part that
// holds the lock) and the whole GET through the router.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analysis/analysis_document.hpp"
#include "analysis/session_snapshot.hpp"
#include "app.hpp"
#include "session/session_writer.hpp"
#include "session/store.hpp"
#include "zevra/sdk/json.hpp"

namespace {

using zevra::sdk::AgentEvent;
using zevra::sdk::Json;
using zevra::sdk::Timestamp;
using zevra::server::SessionState;

constexpr const char* kDimensions[] = {"token",      "latency", "cost", "accuracy",   "security", "reliability",
                                       "context_quality", "orch", "comm", "compliance", "memory",   "diversity"};
constexpr const char* kTools[] = {"Read", "Bash", "Edit", "Grep", "Glob", "WebFetch", "mcp_lookup"};

// A coding session as the hooks record it: prompts, tool calls with results
// of a few hundred bytes, token reports and notifications.
AgentEvent event(int i) {
  const Timestamp t{1772356500 + i, static_cast<std::uint32_t>(i % 1000) * 1000000u};
  const std::string tool = kTools[(i / 4) % 7];
  switch (i % 8) {
    case 0:
      return AgentEvent::MessageSent{"user", {"root"},
                                     {zevra::sdk::MessageContent::Text{fmt::format("please fix issue {} in the parser", i)}},
                                     t};
    case 1:
    case 4:
      return AgentEvent::ToolCallStart{"root", tool,
                                       Json{{"file_path", fmt::format("src/module_{}.rs", i)},
                                            {"command", fmt::format("cargo test -p crate{} -- --nocapture", i)},
                                            {"pattern", "fn main"}},
                                       t};
    case 2:
    case 5:
      return AgentEvent::ToolCallEnd{"root", tool, {std::string(400, 'x') + "\nsecond line", i % 10 == 2, 35, 120}, t};
    case 3:
      return AgentEvent::TokenUsage{"root", 12000, 800, 9000, 100, "claude-sonnet-4", t};
    case 6:
      return AgentEvent::OutputDelta{"root", "[Notification] waiting for input", t};
    default:
      return AgentEvent::ContextPressure{"root", 0.42, 0.01, t};
  }
}

SessionState full_session() {
  SessionState s("bench-session", "fix the parser", "claude_code", "claude-code");
  for (int i = 0; i < 1000; ++i) store_event_with_hook(s, event(i), "PostToolUse");
  for (int i = 0; i < 500; ++i)
    s.observations.push_back(Json{{"dimension", kDimensions[i % 12]}, {"count", i}, {"p50_ms", 120.5},
                                  {"p95_ms", 980.0}, {"total_tokens", 5000}, {"cache_hit_rate", 0.25}});
  for (int i = 0; i < 100; ++i) {
    s.detections.push_back(Json{{"category", i % 2 ? "loop" : "stale_context"}, {"severity", "Warning"},
                                {"confidence", 0.7}, {"description", "repeated tool call"}});
    s.interventions.push_back(Json{{"strategy", "nudge"}, {"action", "sent a nudge"}});
    s.strategy_outcomes.push_back(Json{{"strategy", "nudge"}, {"detection", "loop"}, {"intervention", "Nudge"}});
  }
  for (int i = 0; i < 50; ++i) append_prompt(s, fmt::format("please fix issue {} in the parser", i));
  s.tool_counts = {{"Read", 120}, {"Bash", 80}, {"Edit", 40}};
  s.tool_errors = {{"Bash", 6}};
  s.context_pressure_history.assign(200, 0.42);
  s.model_name = "claude-sonnet-4";
  s.event_count = 4000;
  s.total_input_tokens = 1500000;
  s.total_output_tokens = 100000;
  s.total_cache_read = 900000;
  s.status = zevra::server::SessionStatus::Running;
  return s;
}

// The goal: build the document from the copy and write its JSON text.
void BM_AnalysisBuildAndWrite(benchmark::State& state) {
  const SessionState record = full_session();
  const zevra::server::SessionSnapshot snap = zevra::server::snapshot_of(record);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    zevra::server::sessions::write_analysis(text, snap, Timestamp::now());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["KB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_AnalysisBuildAndWrite)->Unit(benchmark::kMicrosecond);

// Yardstick: nlohmann's own dump() of the same document, already built as a
// value (so it measures writing only).
void BM_NlohmannDumpOfTheSameDocument(benchmark::State& state) {
  const SessionState record = full_session();
  const Json doc = zevra::server::sessions::build_analysis(zevra::server::snapshot_of(record), Timestamp::now());
  for (auto _ : state) {
    std::string text = doc.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NlohmannDumpOfTheSameDocument)->Unit(benchmark::kMicrosecond);

// What the route does under the read lock: copy the record.
void BM_SnapshotUnderLock(benchmark::State& state) {
  const SessionState record = full_session();
  for (auto _ : state) {
    auto snap = zevra::server::snapshot_of(record);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_SnapshotUnderLock)->Unit(benchmark::kMicrosecond);

// The whole GET through the router: lock, copy, build, write.
void BM_AnalysisRoute(benchmark::State& state) {
  zevra::server::SessionStore store = zevra::server::new_store();
  store.with_write([](zevra::server::SessionMap& m) { m.emplace("bench-session", full_session()); });
  zevra::server::App app = zevra::server::create_app(store, zevra::server::HostPolicy{});
  zevra::server::HttpRequest req;
  req.method = "GET";
  req.target = "/api/v1/sessions/bench-session/analysis";
  for (auto _ : state) {
    auto r = app.router->handle(req);
    benchmark::DoNotOptimize(r.body);
  }
}
BENCHMARK(BM_AnalysisRoute)->Unit(benchmark::kMicrosecond);

// Ingestion at full rate into the analysed session (one thread posting hook
// envelopes back to back through the router), first alone, then while
// another thread GETs the session's analysis without pause. Reports the
// ingest latency percentiles of both runs and how much the analysis lifts
// the p99 (goal: under 1 ms).
struct IngestRun {
  double p50_us = 0, p99_us = 0;
  std::uint64_t analyses = 0;
};

IngestRun run_ingest(const zevra::server::App& app, int posts, bool analyse) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> analyses{0};
  std::thread reader;
  if (analyse) {
    reader = std::thread([&] {
      zevra::server::HttpRequest get;
      get.method = "GET";
      get.target = "/api/v1/sessions/bench-session/analysis";
      while (!stop.load(std::memory_order_relaxed)) {
        auto r = app.router->handle(get);
        benchmark::DoNotOptimize(r.body);
        analyses.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(posts));
  zevra::server::HttpRequest post;
  post.method = "POST";
  post.target = "/api/v1/ingest/event";
  post.headers.emplace_back("content-type", "application/json");
  for (int i = 0; i < posts; ++i) {
    const bool pre = i % 2 == 0;
    Json env{{"sessionId", "bench-session"}, {"hookName", pre ? "PreToolUse" : "PostToolUse"}, {"agentId", "root"},
             {"agentClass", "claude-code"}, {"toolName", "Bash"},
             {"payload", {{"tool_input", {{"command", fmt::format("cargo test case_{}", i)}}},
                          {"tool_response", "test result: ok. 12 passed"}, {"duration_ms", 30}}}};
    post.body = zevra::sdk::to_json_text(env);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = app.router->handle(post);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r.body);
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  stop = true;
  if (reader.joinable()) reader.join();
  std::sort(micros.begin(), micros.end());
  IngestRun out;
  out.p50_us = micros[micros.size() / 2];
  out.p99_us = micros[micros.size() * 99 / 100];
  out.analyses = analyses.load();
  return out;
}

void BM_IngestP99WhileAnalysing(benchmark::State& state) {
  const int posts = static_cast<int>(state.range(0));
  IngestRun alone, busy;
  for (auto _ : state) {
    zevra::server::SessionStore store = zevra::server::new_store();
    store.with_write([](zevra::server::SessionMap& m) { m.emplace("bench-session", full_session()); });
    zevra::server::App app = zevra::server::create_app(store, zevra::server::HostPolicy{});
    run_ingest(app, posts / 4, false);  // warm up
    alone = run_ingest(app, posts, false);
    busy = run_ingest(app, posts, true);
  }
  state.counters["alone_p50_us"] = alone.p50_us;
  state.counters["alone_p99_us"] = alone.p99_us;
  state.counters["busy_p50_us"] = busy.p50_us;
  state.counters["busy_p99_us"] = busy.p99_us;
  state.counters["p99_lift_us"] = busy.p99_us - alone.p99_us;
  state.counters["analyses"] = static_cast<double>(busy.analyses);
}
BENCHMARK(BM_IngestP99WhileAnalysing)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
