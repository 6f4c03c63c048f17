// Cost of one observe() call per built-in watcher, on the event kind that
// makes the watcher do its real work.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "zevra/observers/builtin.hpp"
#include "zevra/sdk/events.hpp"

namespace {

using zevra::sdk::AgentEvent;
using zevra::sdk::Json;

// Fields not set here, including the timestamp, keep their default values.
AgentEvent token_usage() {
  AgentEvent::TokenUsage u;
  u.agent_id = "agent";
  u.input = 1200;
  u.output = 350;
  u.cache_read = 800;
  u.model = "claude-sonnet-4-6";
  return u;
}

AgentEvent tool_end() {
  return AgentEvent::ToolCallEnd{"agent", "Bash", zevra::sdk::ToolResult{"12 tests passed, 0 FAILED, 1 warning", false, 42, 10}, {}};
}

// The path cycles with i % 64, so the 64 prepared events name 64 distinct files.
AgentEvent read_call(int i) {
  return AgentEvent::ToolCallStart{"agent", "Read", Json{{"file_path", "src/file_" + std::to_string(i % 64) + ".rs"}}, {}};
}

AgentEvent bash_call() {
  return AgentEvent::ToolCallStart{"agent", "Bash", Json{{"command", "cargo test --workspace && sudo ls"}}, {}};
}

// i % 32 makes the 64 events repeat 32 texts twice each. The text holds an address-like token and
// the word api_key.
AgentEvent final_output(int i) {
  return AgentEvent::OutputComplete{
      "agent",
      "Here is the summary of the change number " + std::to_string(i % 32) +
          ": the parser now refuses ill-formed input, contact dev@example.com for questions. api_key rotated.",
      {}};
}

// Senders cycle through four ids, agent-0 to agent-3.
AgentEvent message(int i) {
  return AgentEvent::MessageSent{"agent-" + std::to_string(i % 4), {"lead"}, {zevra::sdk::MessageContent::Text{"status"}}, {}};
}

// Picks the event kind for each watcher name. Names not matched here, such as "memory", get
// ThinkingStart.
AgentEvent event_for(const std::string& name, int i) {
  if (name == "token" || name == "cost") return token_usage();
  if (name == "latency" || name == "accuracy" || name == "reliability") return tool_end();
  if (name == "context_quality") return read_call(i);
  // Security alternates between a Bash call on even i and final output on odd i.
  if (name == "security") return i % 2 == 0 ? bash_call() : final_output(i);
  if (name == "compliance" || name == "diversity") return final_output(i);
  if (name == "comm") return message(i);
  if (name == "orch") return AgentEvent::Forked{"agent", "child", "sub", {}};
  return AgentEvent::ThinkingStart{"agent", {}};  // memory
}

// The 64 events are built before timing. Each iteration passes the next one, wrapping by modulo,
// to the same watcher, so any state it keeps carries across calls.
void BM_Observe(benchmark::State& state, const std::string& name) {
  auto watcher = zevra::observers::make_observer(name);
  std::vector<AgentEvent> events;
  for (int i = 0; i < 64; ++i) events.push_back(event_for(name, i));
  std::size_t i = 0;
  for (auto _ : state) {
    auto o = watcher->observe(events[i++ % events.size()]);
    benchmark::DoNotOptimize(o);
  }
}

// The initializer runs before main and registers one benchmark per name, passing the name through
// to BM_Observe; the 0 only gives the lambda a variable to initialize.
const int registered = [] {
  for (const char* name : {"token", "latency", "cost", "accuracy", "security", "reliability", "context_quality", "orch",
                           "comm", "compliance", "memory", "diversity"}) {
    benchmark::RegisterBenchmark((std::string("BM_Observe/") + name).c_str(), BM_Observe, std::string(name));
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
