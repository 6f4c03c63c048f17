// Session files: loading 10,000 saved sessions at start-up, and one save of
// 1,000 sessions (the periodic and final save).

#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "zevra/sdk/json.hpp"
#include "session/session_files.hpp"
#include "session/store.hpp"

namespace {

namespace fs = std::filesystem;
using zevra::sdk::Json;
using zevra::sdk::Timestamp;
using zevra::server::SessionMap;
using zevra::server::SessionState;
using zevra::server::SessionStore;

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "zevra-bench-XXXXXX").string();
  return fs::path(::mkdtemp(tmpl.data()));
}

zevra::sdk::AgentEvent event(int i) {
  const Timestamp t{1700000000 + i, 123000000};
  switch (i % 3) {
    case 0:
      return zevra::sdk::AgentEvent::ToolCallStart{"agent", "Bash", Json{{"command", "ls -la /tmp/" + std::to_string(i)}}, t};
    case 1:
      return zevra::sdk::AgentEvent::ToolCallEnd{"agent", "Bash", {"total 0\ndrwx------ 2 user user", false, 15, 40}, t};
    default:
      return zevra::sdk::AgentEvent::TokenUsage{"agent", 1200, 340, 50, 0, "model-x", t};
  }
}

SessionStore make_store(int sessions, int events) {
  SessionStore store = zevra::server::new_store();
  auto w = store.write();
  for (int s = 0; s < sessions; ++s) {
    std::string id = "session-" + std::to_string(s);
    SessionState st(id, "refactor the parser", "claude_code", "claude-code");
    for (int e = 0; e < events; ++e) st.events.push_back(event(e));
    st.event_count = static_cast<std::uint64_t>(events);
    st.prompt_history = {"refactor the parser", "now add tests"};
    st.tool_counts = {{"Bash", 12}, {"Read", 30}, {"Edit", 7}};
    st.model_name = "model-x";
    w->emplace(std::move(id), std::move(st));
  }
  return store;
}

// One save of 1,000 sessions; the argument is the number of events each holds.
void BM_Save1000Sessions(benchmark::State& state) {
  const fs::path dir = make_temp_dir();
  SessionStore store = make_store(1000, static_cast<int>(state.range(0)));
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zevra::server::save_sessions_to(store, dir));
  }
  for (const auto& e : fs::directory_iterator(dir)) bytes += e.file_size();
  state.counters["MB_on_disk"] = static_cast<double>(bytes) / 1e6;
  fs::remove_all(dir);
}
BENCHMARK(BM_Save1000Sessions)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// Start-up load of 10,000 session files; the argument is the events per file.
void BM_Load10000Sessions(benchmark::State& state) {
  const fs::path dir = make_temp_dir();
  {
    SessionStore src = make_store(10000, static_cast<int>(state.range(0)));
    zevra::server::save_sessions_to(src, dir);
  }
  for (auto _ : state) {
    SessionStore store = zevra::server::new_store();
    benchmark::DoNotOptimize(zevra::server::load_sessions_from(store, dir));
    state.PauseTiming();
    store.write()->clear();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Load10000Sessions)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
