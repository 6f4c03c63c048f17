// Session files: loading 10,000 saved sessions at start-up, and one save of
// 1,000 sessions (the periodic and final save). The start-up load of
// realistic sessions runs next to its yardstick, reading the same files'
// bytes alone.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zevra/sdk/json.hpp"
#include "app.hpp"
#include "http/router.hpp"
#include "session/session_files.hpp"
#include "session/session_writer.hpp"
#include "session/store.hpp"
#include "../packages/server/tests/session_basic_fixture.hpp"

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
    for (int e = 0; e < events; ++e) push_event(st, event(e));
    st.event_count = static_cast<std::uint64_t>(events);
    for (const char* prompt : {"refactor the parser", "now add tests"}) append_prompt(st, prompt);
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

// --- realistic sessions: the load next to reading the bytes --------------------

constexpr int kRealisticSessions = 10000;
constexpr std::size_t kRealisticEvents = 200;

/// One session of 200 events as ingestion makes it: the hook payloads of a
/// real coding session posted to the event route, over and over, as the
/// hook script wraps them.
Json realistic_session_json() {
  zevra::server::App app = zevra::server::create_app(zevra::server::new_store(), zevra::server::HostPolicy{});
  std::vector<Json> payloads;
  std::string_view rest = zevra::server::test_fixtures::kSessionBasicJsonl;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (const std::string_view line = rest.substr(0, end); !line.empty()) payloads.push_back(*zevra::sdk::parse_json(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  auto stored = [&] {
    return app.state.session_store.with_read([](const SessionMap& m) { return m.empty() ? 0 : m.begin()->second.events.size(); });
  };
  for (std::size_t i = 0; stored() < kRealisticEvents; ++i) {
    Json payload = payloads[i % payloads.size()];
    const std::string hook = payload["hook_event_name"].get<std::string>();
    Json flags = Json::object();
    if (hook == "SessionStart") flags = {{"startsSession", true}};
    if (hook == "Stop" || hook == "SessionEnd") flags = {{"stopsSession", true}};
    const Json env = {{"agentClass", "claude-code"}, {"sessionId", "template"}, {"agentId", "root"},
                      {"hookName", hook},            {"toolName", payload.value("tool_name", "")},
                      {"flags", flags},              {"payload", payload}};
    zevra::server::HttpRequest req;
    req.method = "POST";
    req.target = "/api/v1/ingest/event";
    req.headers = {{"host", "127.0.0.1"}, {"content-type", "application/json"}};
    req.body = zevra::sdk::to_json_text(env);
    if (app.router->handle(req).status != 200) std::abort();
  }
  return app.state.session_store.with_read(
      [](const SessionMap& m) { return zevra::server::session_to_json(m.begin()->second); });
}

/// 10,000 files of that session under other ids, written by the saver, made
/// once for the benchmarks that read them and removed at exit.
struct RealisticFiles {
  fs::path dir = make_temp_dir();
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;

  RealisticFiles() {
    Json session = realistic_session_json();
    SessionStore store = zevra::server::new_store();
    for (int k = 0; k < kRealisticSessions; ++k) {
      session["id"] = "session-" + std::to_string(k);
      SessionState s = zevra::server::session_from_json(session);
      std::string id = s.id;
      store.write()->emplace(std::move(id), std::move(s));
      if (store.read()->size() == 1000) {  // a thousand at a time, to spare memory
        zevra::server::save_sessions_to(store, dir);
        store.write()->clear();
      }
    }
    zevra::server::save_sessions_to(store, dir);
    for (const auto& e : fs::directory_iterator(dir)) {
      files.push_back(e.path());
      bytes += e.file_size();
    }
  }
  ~RealisticFiles() { fs::remove_all(dir); }
};

const RealisticFiles& realistic_files() {
  static const RealisticFiles files;
  return files;
}

void count_bytes(benchmark::State& state, const RealisticFiles& files) {
  state.counters["files"] = static_cast<double>(files.files.size());
  state.counters["MB"] = static_cast<double>(files.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes));
}

// The yardstick: open, read whole and close each file, nothing else.
void BM_ReadRealisticSessionFiles(benchmark::State& state) {
  const RealisticFiles& files = realistic_files();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const fs::path& p : files.files) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  count_bytes(state, files);
}
BENCHMARK(BM_ReadRealisticSessionFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

// The start-up load of the same files.
void BM_LoadRealisticSessions(benchmark::State& state) {
  const RealisticFiles& files = realistic_files();
  for (auto _ : state) {
    SessionStore store = zevra::server::new_store();
    if (zevra::server::load_sessions_from(store, files.dir) != files.files.size()) std::abort();
    state.PauseTiming();
    store.write()->clear();
    state.ResumeTiming();
  }
  count_bytes(state, files);
}
BENCHMARK(BM_LoadRealisticSessions)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
