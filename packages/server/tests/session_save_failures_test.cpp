// Saves that fail, leftovers of interrupted saves and hostile session files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "session/session_files.hpp"
#include "support/console_log.hpp"
#include "support/json_reading.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/server/run_server.hpp"

#include "file_test_support.hpp"

#include "loopback_client.hpp"

namespace zevra::server {
namespace {

using testing_support::CapturedStdout;
using testing_support::EnvVar;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sdk::Json;

// Catches what the "zevra_server" target logs while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    spdlog::drop("zevra_server");
    auto logger = std::make_shared<spdlog::logger>("zevra_server", sink_);
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
  }
  ~CapturedLog() { spdlog::drop("zevra_server"); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) {
      if (m.level == spdlog::level::warn) out.emplace_back(m.payload.data(), m.payload.size());
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void put(const SessionStore& store, SessionState s) {
  std::string key = s.id;
  store.with_write([&](SessionMap& m) { m.insert_or_assign(std::move(key), std::move(s)); });
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Waits up to `limit` for `done`, checking every 20 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// --- saving ------------------------------------------------------------------

TEST(SaveFailures, FolderSwappedForAFileWarnsOncePerRunAndKeepsTheEarlierFiles) {
  TempDir tmp;
  CapturedLog log;
  const fs::path dir = tmp.path() / "sessions";
  const fs::path away = tmp.path() / "sessions.away";
  SessionStore store = new_store();
  put(store, SessionState("alpha", "first task", "claude_code", "solo"));
  put(store, SessionState("beta", "second task", "claude_code", "solo"));
  const SaveCounts first = save_sessions_counted(store, dir);
  EXPECT_EQ(first.written, 2u);
  EXPECT_EQ(first.failed, 0u);
  const std::string alpha_before = read_text(dir / "alpha.json");
  const std::string beta_before = read_text(dir / "beta.json");

  // The folder moves away and a regular file takes its place: every write
  // fails. Root ignores permission bits, so this is how a test makes it fail.
  fs::rename(dir, away);
  write_text(dir, "not a folder");
  store.with_write([](SessionMap& m) { m.at("alpha").task = "changed"; });
  for (int round = 0; round < 3; ++round) {
    const SaveCounts failed = save_sessions_counted(store, dir);
    EXPECT_EQ(failed.written, 0u);
    EXPECT_EQ(failed.failed, 2u);
  }
  auto warnings = log.warnings();
  ASSERT_EQ(warnings.size(), 2u) << "one warning per file for the whole run of failures";
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings[0], "Could not save session file " + (dir / "alpha.json").string() + ": Not a directory");
  EXPECT_EQ(warnings[1], "Could not save session file " + (dir / "beta.json").string() + ": Not a directory");
  EXPECT_EQ(read_text(away / "alpha.json"), alpha_before);
  EXPECT_EQ(read_text(away / "beta.json"), beta_before);
  EXPECT_EQ(read_text(dir), "not a folder");

  // The cause goes: the next save writes both files and says nothing.
  fs::remove(dir);
  fs::rename(away, dir);
  const SaveCounts recovered = save_sessions_counted(store, dir);
  EXPECT_EQ(recovered.written, 2u);
  EXPECT_EQ(recovered.failed, 0u);
  auto alpha = sdk::parse_json(read_text(dir / "alpha.json"));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(*sdk::read_string(*sdk::find_member(*alpha, "task")), "changed");
  EXPECT_EQ(log.warnings().size(), 2u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"alpha.json", "beta.json"}));

  // A new run of failures is reported again.
  fs::rename(dir, away);
  write_text(dir, "x");
  EXPECT_EQ(save_sessions_counted(store, dir).failed, 2u);
  EXPECT_EQ(log.warnings().size(), 4u);
}

TEST(SaveFailures, OneFileThatCannotBeReplacedDoesNotStopTheOthers) {
  TempDir tmp;
  CapturedLog log;
  SessionStore store = new_store();
  put(store, SessionState("ok", "t", "k", "p"));
  put(store, SessionState("blocked", "t", "k", "p"));
  fs::create_directories(tmp.path() / "blocked.json" / "inside");  // a folder where the file goes

  const SaveCounts counts = save_sessions_counted(store, tmp.path());
  EXPECT_EQ(counts.written, 1u);
  EXPECT_EQ(counts.failed, 1u);
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_TRUE(contains(log.warnings()[0], (tmp.path() / "blocked.json").string())) << log.warnings()[0];
  EXPECT_TRUE(fs::is_directory(tmp.path() / "blocked.json" / "inside"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"blocked.json", "ok.json"}));  // no temp file left

  // The session goes from the store: its failure is forgotten, so a later
  // session under that id starts a fresh run and is reported again.
  store.with_write([](SessionMap& m) { m.erase("blocked"); });
  EXPECT_EQ(save_sessions_counted(store, tmp.path()).failed, 0u);
  put(store, SessionState("blocked", "t", "k", "p"));
  EXPECT_EQ(save_sessions_counted(store, tmp.path()).failed, 1u);
  EXPECT_EQ(log.warnings().size(), 2u);
}

// --- loading -----------------------------------------------------------------

TEST(SessionFileLoading, LeftoverTempFilesAreRemovedAndNothingElse) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  write_text(dir / "kept.json", R"({"id":"kept"})");
  const std::vector<std::string> leftovers = {"kept.json.tmp.Ab12Z9", "a%2Fb.json.tmp.000000", "x.json.tmp.zzzzzz"};
  for (const auto& name : leftovers) write_text(dir / name, R"({"id":"half)");
  const std::vector<std::string> others = {
      "notes.tmp.ABCDEF",        // not a session file's temporary
      "kept.json.tmp.ABC",       // wrong length
      "kept.json.tmp.ABCDEFG",   // wrong length
      "kept.json.tmp.AB-DEF",    // not what mkostemp makes
      "kept.json.tmpx.ABCDEF",   // another infix
      "readme.txt",
  };
  for (const auto& name : others) write_text(dir / name, "keep me");
  fs::create_directory(dir / "folder.json.tmp.ABCDEF");  // not a file: left alone

  SessionStore store = new_store();
  EXPECT_EQ(load_sessions_from(store, dir), 1u);
  std::vector<std::string> expected = others;
  expected.push_back("kept.json");
  expected.push_back("folder.json.tmp.ABCDEF");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

TEST(SessionFileLoading, KeepsTheNewestThousandEventsThatRead) {
  TempDir tmp;
  // Newest first, as a save writes them: entry k carries second 5000 - k.
  std::string events;
  const int total = 1500;
  for (int k = 0; k < total; ++k) {
    if (k > 0) events += ',';
    if (k == 10) {
      events += R"({"type":"no_such_kind","agent_id":"a","timestamp":"2024-01-01T00:00:00Z"},)";
    }
    events += R"({"type":"output_delta","agent_id":"a","text":")" + std::to_string(5000 - k) +
              R"(","timestamp":"2024-01-01T00:00:00Z"})";
  }
  write_text(tmp.path() / "many.json", R"({"id":"many","event_count":7,"events":[)" + events + "]}");

  SessionStore store = new_store();
  ASSERT_EQ(load_sessions_from(store, tmp.path()), 1u);
  auto r = store.read();
  const SessionState& s = r->at("many");
  ASSERT_EQ(s.events.size(), kMaxLoadedEvents);
  EXPECT_EQ(s.event_count, kMaxLoadedEvents);
  auto delta = [](const sdk::AgentEvent& e) { return e.get_if<sdk::AgentEvent::OutputDelta>()->text; };
  EXPECT_EQ(delta(s.events.back()), "5000");                            // the newest, last
  EXPECT_EQ(delta(s.events.front()), std::to_string(5000 - 999));       // the unreadable entry did not count
}

TEST(SessionFileLoading, OversizedFilesAreRefusedWithAWarning) {
  TempDir tmp;
  CapturedLog log;
  write_text(tmp.path() / "small.json", R"({"id":"small"})");
  const fs::path big = tmp.path() / "big.json";
  write_text(big, R"({"id":"big","task":")");
  fs::resize_file(big, kMaxSessionFileBytes + 1);  // sparse: cheap to make

  SessionStore store = new_store();
  EXPECT_EQ(load_sessions_from(store, tmp.path()), 1u);
  EXPECT_EQ(store.read()->count("small"), 1u);
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0], "Skipping session file " + big.string() + ": larger than 64 MiB");
  EXPECT_TRUE(fs::exists(big));  // refused, not removed
}

// The loader's two limits, at the edge: the deepest file it takes and the
// largest each load; one level or one byte more is skipped with its warning.
SessionStore expect_only_the_edge_loads(const fs::path& dir, const CapturedLog& log, const std::string& accepted,
                                        const std::string& refused, const std::string& reason) {
  SessionStore store = new_store();
  EXPECT_EQ(load_sessions_from(store, dir), 1u);
  store.with_read([&](const SessionMap& m) {
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, accepted);
  });
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"Skipping session file " + (dir / (refused + ".json")).string() + ": " + reason});
  return store;
}

TEST(SessionFileLoading, TheDeepestAcceptedFileLoadsAndOneLevelMoreIsSkipped) {
  TempDir tmp;
  CapturedLog log;
  // Levels: the file's object, its event list, an event, then the event's
  // arguments (lists) to the depth wanted.
  auto nested = [](const std::string& id, std::size_t depth) {
    const std::size_t lists = depth - 3;
    return R"({"id":")" + id +
           R"(","events":[{"type":"tool_call_start","agent_id":"a","tool":"Bash",)"
           R"("timestamp":"2024-01-01T00:00:00Z","args":)" +
           std::string(lists, '[') + std::string(lists, ']') + "}]}";
  };
  write_text(tmp.path() / "deepest.json", nested("deepest", kMaxSessionFileDepth));
  write_text(tmp.path() / "too-deep.json", nested("too-deep", kMaxSessionFileDepth + 1));
  const SessionStore store = expect_only_the_edge_loads(tmp.path(), log, "deepest", "too-deep", "nested too deeply");
  EXPECT_EQ(store.read()->at("deepest").events.size(), 1u) << "its event, arguments and all";
}

TEST(SessionFileLoading, TheLargestAcceptedFileLoadsAndOneByteMoreIsSkipped) {
  TempDir tmp;
  CapturedLog log;
  // A small object padded with JSON whitespace to the byte.
  auto padded = [](const std::string& id, std::uintmax_t size) {
    std::string text = R"({"id":")" + id + "\"";
    text.resize(static_cast<std::size_t>(size) - 1, ' ');
    return text + "}";
  };
  // The bound written out rather than taken from the loader, so that moving
  // it fails here: files written by earlier versions must keep loading.
  constexpr std::uintmax_t kLargest = 67'108'864;
  write_text(tmp.path() / "largest.json", padded("largest", kLargest));
  write_text(tmp.path() / "too-large.json", padded("too-large", kLargest + 1));
  ASSERT_EQ(fs::file_size(tmp.path() / "largest.json"), kLargest);
  ASSERT_EQ(fs::file_size(tmp.path() / "too-large.json"), kLargest + 1);
  expect_only_the_edge_loads(tmp.path(), log, "largest", "too-large", "larger than 64 MiB");
}

TEST(SessionFileLoading, EverySkippedSessionFileIsNamedWithItsReason) {
  TempDir tmp;
  CapturedLog log;
  const fs::path dir = tmp.path();
  write_text(dir / "good.json", R"({"id":"good"})");
  // Files that look like session files but do not load, and their reasons.
  write_text(dir / "utf8.json", "{\"id\":\"caf\xE9\"}");
  write_text(dir / "half.json", R"({"id":"half",)");
  write_text(dir / "empty.json", "");
  write_text(dir / "deep.json", std::string(5000, '[') + std::string(5000, ']'));
  write_text(dir / "bad-and-deep.json", std::string(5000, '[') + "}");
  fs::create_symlink(dir / "nowhere", dir / "dangling.json");
  fs::create_directory(dir / "folder.json");
  // Not session files: skipped without a word.
  write_text(dir / "notes.txt", "x");
  write_text(dir / "upper.JSON", "x");
  write_text(dir / "good.json.tmp.Ab12Z9", R"({"id":"half)");

  SessionStore store = new_store();
  EXPECT_EQ(load_sessions_from(store, dir), 1u);
  std::vector<std::string> warnings = log.warnings();
  std::sort(warnings.begin(), warnings.end());
  auto line = [&](const char* name, const char* reason) {
    return "Skipping session file " + (dir / name).string() + ": " + reason;
  };
  std::vector<std::string> expected = {
      line("bad-and-deep.json", "not valid JSON"),
      line("dangling.json", "cannot be read: No such file or directory"),
      line("deep.json", "nested too deeply"),
      line("empty.json", "not valid JSON"),
      line("folder.json", "cannot be read: Is a directory"),
      line("half.json", "not valid JSON"),
      line("utf8.json", "not valid UTF-8"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
}

// --- the running service ------------------------------------------------------

bool http_get_answers(std::uint16_t port) {
  const int fd = testing_support::connect_loopback(port);
  if (fd < 0) return false;
  bool ok = true;
  const std::string req = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ok = ok && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  char buf[64] = {};
  ok = ok && ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string_view(buf).starts_with("HTTP/1.1 ");
  ::close(fd);
  return ok;
}

// The whole service: a save that fails while it serves, then one that works
// again; `fail_at_exit` keeps the cause until Ctrl+C so the final save fails.
void run_service_through_a_failing_save(bool fail_at_exit) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path dir = home / ".zevra" / "sessions";
  const fs::path away = home / ".zevra" / "sessions.away";
  fs::create_directories(dir);
  write_text(dir / "seed.json", R"({"id":"seed","task":"seeded","status":"running"})");

  EnvVar no_profile("USERPROFILE", std::nullopt);
  EnvVar home_var("HOME", home.string());
  EnvVar no_colour("NO_COLOR", "1");
  install_console_logging();
  spdlog::drop("zevra_server");  // the service's own logger, writing to the console

  CapturedStdout out(tmp.path() / "stdout.txt");
  RunServerOptions options;
  options.threads = 1;
  options.save_period = 50ms;
  options.drain_timeout = 1s;
  std::optional<sdk::Status<std::string>> result;
  std::thread service([&] { result = run_server(0, options); });
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) {
        ::kill(::getpid(), SIGINT);
        t.join();
      }
    }
  } joiner{service};

  std::uint16_t port = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string text = out.text();
    const auto at = text.find("  http://127.0.0.1:");
    if (at == std::string::npos) return false;
    port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 19)));
    return true;
  })) << out.text();
  // The loaded session is written back by the periodic save.
  ASSERT_TRUE(eventually([&] { return contains(read_text(dir / "seed.json"), "\"agent_type\": \"solo\""); }));

  fs::rename(dir, away);
  write_text(dir, "not a folder");
  const std::string warning =
      "Could not save session file " + (dir / "seed.json").string() + ": Not a directory";
  ASSERT_TRUE(eventually([&] { return contains(out.text(), warning); })) << out.text();
  const std::string earlier = read_text(away / "seed.json");
  std::this_thread::sleep_for(300ms);  // several more failing saves
  EXPECT_TRUE(http_get_answers(port));
  EXPECT_EQ(read_text(away / "seed.json"), earlier);
  const std::string text = out.text();
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned once for the run of failures";

  if (!fail_at_exit) {
    // The cause goes: the next save makes the folder again and writes the
    // session into it. The earlier folder stays where it was moved; moving
    // it back would race with that save, which can make the folder first.
    fs::remove(dir);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "seed.json"); })) << "the next save writes it again";
    EXPECT_EQ(read_text(away / "seed.json"), earlier);
  }

  ::kill(::getpid(), SIGINT);
  service.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());

  const std::string all = out.text();
  const std::string tail = all.substr(all.find("\nSaving sessions before exit...\n"));
  if (fail_at_exit) {
    EXPECT_EQ(tail, "\nSaving sessions before exit...\n1 session could not be saved\nShutdown complete.\n");
  } else {
    EXPECT_EQ(tail, "\nSaving sessions before exit...\nShutdown complete.\n");
    auto saved = sdk::parse_json(read_text(dir / "seed.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*sdk::read_string(*sdk::find_member(*saved, "task")), "seeded");
  }
}

TEST(RunServerSaves, FailingSavesAreWarnedWhileServingAndTheNextSaveAfterTheCauseGoesWorks) {
  run_service_through_a_failing_save(false);
}

TEST(RunServerSaves, SessionsNotSavedAtExitAreCounted) { run_service_through_a_failing_save(true); }

}  // namespace
}  // namespace zevra::server
