// The home lock: one server per home folder, a refused start changes
// nothing, a killed holder leaves no lock behind.

#include "support/home_lock.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.hpp"
#include "zevra/server/run_server.hpp"

namespace zevra::server {
namespace {

using testing_support::EnvVar;
using testing_support::mode_of;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HomeLock, OneHolderAtATimeAndARefusalNamesItsAddress) {
  TempDir home;
  const fs::path folder = home.path() / ".zevra";
  // The folder does not exist before take. Take creates it with mode 0700 and the lock file with
  // mode 0600.
  const fs::path file = folder / kHomeLockName;
  {
    auto first = HomeLock::take(folder);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // Held before the holder has an address.
    auto second = HomeLock::take(folder);
    // A second take is refused even before any port has been recorded.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "A Zevra server is already running for this home (it has recorded no address)");

    first->record_port(4123);
    EXPECT_EQ(read_text(file), "http://127.0.0.1:4123\n");
    second = HomeLock::take(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A Zevra server is already running for this home at http://127.0.0.1:4123");
    // The refused take left the holder's record as it was.
    EXPECT_EQ(read_text(file), "http://127.0.0.1:4123\n");

    // Stopped serving, not yet let go.
    first->clear_address();
    // After clear_address the lock is still held, but a refusal again names no address.
    second = HomeLock::take(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "A Zevra server is already running for this home (it has recorded no address)");

    // A lock that moves keeps holding.
    HomeLock moved = std::move(*first);
    // The moved-from object no longer reports that it holds the lock, while moved still keeps
    // other takes out.
    EXPECT_FALSE(first->held());
    EXPECT_FALSE(HomeLock::take(folder));
  }
  // Let go: the next take holds, and no address is left behind.
  EXPECT_EQ(read_text(file), "");
  // Once the holder is gone, the lock file reads as empty and a new take succeeds.
  auto again = HomeLock::take(folder);
  ASSERT_TRUE(again) << again.error();
}

// Each text is written into the holder's own lock file. A refusal names an address only for an
// exact, well-formed record; anything else names none.
TEST(HomeLock, ARecordBeingWrittenOrWrittenByHandNamesNoAddress) {
  TempDir home;
  const fs::path folder = home.path() / ".zevra";
  auto holder = HomeLock::take(folder);
  ASSERT_TRUE(holder) << holder.error();
  const std::string none =
      "A Zevra server is already running for this home (it has recorded no address)";
  // Written into the holder's own file (the same inode), as a record half
  // written, or by hand.
  for (const char* text : {"http://127.0.0.1:412", "http://127.0.0.1:4123 \n", "http://127.0.0.1:0\n",
                           "http://127.0.0.1:65536\n", "http://evil.example:80\n", "http://127.0.0.1:\n"}) {
    SCOPED_TRACE(text);
    // write_text truncates the existing file in place rather than replacing it, so the holder
    // keeps its lock while the text changes.
    write_text(folder / kHomeLockName, text);
    auto refused = HomeLock::take(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), none);
  }
}

TEST(HomeLock, SomethingElseInThePlaceOfTheLockFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& lock, const fs::path& elsewhere);
    const char* why;
  };
  // Each case puts something other than a plain file at the lock path and gives the reason the
  // error message should state for it.
  const Case cases[] = {
      {"symbolic link", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere, lock); },
       "it is a symbolic link"},
      {"hard link", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, lock); },
       "it has more than one link (a hard link)"},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path folder = home.path() / ".zevra";
    const fs::path lock = folder / kHomeLockName;
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(folder);
    write_text(elsewhere, "keep");
    c.make(lock, elsewhere);
    // symlink_status reports what is at the path itself, so a symbolic link is compared as a link
    // and not as the file it points to.
    const auto kind = fs::symlink_status(lock).type();
    auto taken = HomeLock::take(folder);
    EXPECT_FALSE(taken);
    if (!taken) {
      EXPECT_EQ(taken.error(), "Could not open the server lock " + lock.string() + ": " + c.why);
    }
    // Nothing is written through it, and it stays in place.
    EXPECT_EQ(read_text(elsewhere), "keep");
    EXPECT_EQ(fs::symlink_status(lock).type(), kind);
  }
}

/// A forked child, killed and reaped when the test ends however it ends.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The destructor kills the child only if it has not been reaped yet, so an ASSERT that returns
  // early still leaves no child holding the lock.
  ~Child() {
    if (pid_ > 0) kill_and_reap();
  }
  /// SIGKILL, then the child's wait status.
  int kill_and_reap() {
    int status = 0;
    ::kill(pid_, SIGKILL);
    // waitpid is retried when a signal interrupts it, so the child is always reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Clearing the pid stops the destructor from signalling a pid that may already belong to
    // another process.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

TEST(HomeLock, AHolderKilledOutrightLeavesNoLockBehind) {
  TempDir home;
  const fs::path folder = home.path() / ".zevra";
  // The child writes one byte only after it has recorded its port. The parent closes its own write
  // end first, so if the child exits without writing, the read returns 0 instead of blocking.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = HomeLock::take(folder);
    // _exit ends the forked copy of the test process without running its exit handlers.
    if (!lock) ::_exit(1);
    lock->record_port(4124);
    (void)::write(ready[1], "x", 1);
    // The child waits here until SIGKILL ends it, with no chance to release the lock itself.
    for (;;) ::pause();
  }
  Child child(pid);
  ::close(ready[1]);
  char got = 0;
  const ssize_t n = ::read(ready[0], &got, 1);
  ::close(ready[0]);
  ASSERT_EQ(n, 1) << "the child did not take the lock";
  auto refused = HomeLock::take(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A Zevra server is already running for this home at http://127.0.0.1:4124");

  const int status = child.kill_and_reap();
  // The child must have died from SIGKILL, not exited on its own.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The killed holder's record is still in the file, yet the next take succeeds.
  EXPECT_EQ(read_text(folder / kHomeLockName), "http://127.0.0.1:4124\n");
  auto taken = HomeLock::take(folder);
  ASSERT_TRUE(taken) << taken.error();
  // The killed holder's address goes with its lock.
  EXPECT_EQ(read_text(folder / kHomeLockName), "");
}

TEST(HomeLock, AStartInAHomeThatIsTakenReadsAndWritesNothing) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path folder = home / ".zevra";
  fs::create_directories(folder / "sessions");
  const std::string seed = R"({"id":"seed","task":"seeded","status":"running"})";
  write_text(folder / "sessions" / "seed.json", seed);
  // A port file and a seeded session are put in place so the test can check afterwards that the
  // refused start left them untouched.
  write_text(folder / "port", "4125");
  auto holder = HomeLock::take(folder);
  ASSERT_TRUE(holder) << holder.error();
  holder->record_port(4125);

  // USERPROFILE is unset so that HOME alone picks the home folder.
  EnvVar no_profile("USERPROFILE", std::nullopt);
  EnvVar home_var("HOME", home.string());
  RunServerOptions options;
  options.threads = 1;
  // A refused start returns at once; one that serves instead is stopped.
  std::promise<sdk::Status<std::string>> done;
  auto returned = done.get_future();
  // run_server runs on its own thread, so the test can wait for it with a timeout instead of
  // hanging if the server starts serving.
  std::thread start([&] { done.set_value(run_server(0, options)); });
  if (returned.wait_for(60s) != std::future_status::ready) {
    ::kill(::getpid(), SIGINT);
    start.join();
    FAIL() << "the second start served";
  }
  start.join();
  auto result = returned.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "A Zevra server is already running for this home at http://127.0.0.1:4125");

  EXPECT_EQ(read_text(folder / "sessions" / "seed.json"), seed);
  EXPECT_EQ(read_text(folder / "port"), "4125");
  EXPECT_EQ(read_text(folder / kHomeLockName), "http://127.0.0.1:4125\n");
  std::vector<std::string> names;
  // The whole home is listed, so any extra file made by the refused start would show up as a
  // difference from the expected names.
  for (const auto& e : fs::recursive_directory_iterator(home)) names.push_back(fs::relative(e.path(), home).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".zevra", ".zevra/port", ".zevra/server.lock", ".zevra/sessions",
                                             ".zevra/sessions/seed.json"}));
}

}  // namespace
}  // namespace zevra::server
