// The stop-signal wait in a forked child per case: which signals stop the
// wait, what is left alone, and how the process goes on or ends afterwards.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stop_signal_wait.hpp"

namespace zevra::server {
namespace {

using namespace std::chrono_literals;

/// A child process running `body(fd)`, then exiting with 0; what it writes
/// to fd is its report. The child is killed and reaped when this goes, so a
/// failed assertion leaves no process behind.
class ForkedChild {
 public:
  // Runs `body` in a forked child with the pipe's write end. The parent keeps the read end as the
  // report channel.
  template <class Body>
  explicit ForkedChild(Body body) {
    int fds[2];
    // Without a pipe nothing is forked and started() stays false.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // _exit ends the child without running exit handlers or the test teardown inherited from the
      // parent.
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    // A failed fork closes the read end and leaves the child unstarted.
    if (pid_ < 0)
      ::close(fds[0]);
    else
      report_fd_ = fds[0];
  }
  // Kills and reaps a child that finish() did not reap. After finish() pid_ is -1, so only the
  // pipe is closed.
  ~ForkedChild() {
    if (report_fd_ >= 0) ::close(report_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return report_fd_ >= 0; }

  struct End {
    std::string report;
    int status = 0;
  };
  /// The report and wait status once the child has ended; nothing when it
  /// has not ended within a minute.
  std::optional<End> finish() {
    End end;
    // Reads until end of file, which comes when the child ends, all within one minute. An
    // interrupted poll or read is retried with the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{report_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      // A timeout or a poll failure gives no result.
      if (ready <= 0) return std::nullopt;
      char buf[256];
      const ssize_t n = ::read(report_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file, or a failed read, ends the report.
      if (n <= 0) break;
      end.report.append(buf, static_cast<std::size_t>(n));
    }
    if (::waitpid(pid_, &end.status, 0) != pid_) return std::nullopt;
    // Marks the child as reaped, so the destructor sends no SIGKILL to a pid that may belong to
    // another process.
    pid_ = -1;
    return end;
  }

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
};

// Starts at 0 in each child because the parent never changes it. record_signal stores the last
// signal it caught.
volatile sig_atomic_t g_handled = 0;
extern "C" void record_signal(int signal) { g_handled = signal; }

enum class Before { default_action, ignored, own_handler };

void set_disposition(int signal, Before before) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // Maps each Before to SIG_IGN, record_signal or SIG_DFL; the mask and flags stay empty.
  sa.sa_handler = before == Before::ignored ? SIG_IGN : before == Before::own_handler ? record_signal : SIG_DFL;
  ::sigaction(signal, &sa, nullptr);
}

// Reads the disposition without changing it.
std::string disposition(int signal) {
  struct sigaction sa {};
  ::sigaction(signal, nullptr, &sa);
  if (sa.sa_handler == SIG_DFL) return "default";
  if (sa.sa_handler == SIG_IGN) return "ignored";
  if (sa.sa_handler == record_signal) return "own";
  // Any other handler is taken to be the one StopSignalWait installed.
  return "wait's";
}

std::string dispositions() {
  return "int=" + disposition(SIGINT) + " term=" + disposition(SIGTERM) + " hup=" + disposition(SIGHUP);
}

void write_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

struct Case {
  const char* name;
  Before sigint, sigterm, sighup;
  std::vector<int> before_wait;  // raised before the wait
  std::vector<int> during_stop;  // raised after the wait returned, the waiter still there
  std::string report;
  int ends_by;  // the signal that ends the child, 0 for a normal exit
};

TEST(StopSignalWait, EachStopSignalStopsTheWaitAndIsConsumedOrPassedOn) {
  using B = Before;
  const B dfl = B::default_action;
  // During the wait, every stop signal that is not ignored has the wait's handler. Afterwards the
  // earlier dispositions return. A held SIGTERM reaches the program's handler but a held Ctrl+C
  // does not, and a default-action SIGTERM or SIGHUP ends the child before its "after" line.
  const Case cases[] = {
      {"Ctrl+C is consumed; the program's handler comes back uncalled",
       B::own_handler, dfl, dfl, {SIGINT}, {},
       "waiting int=wait's term=wait's hup=wait's\nstopped by 2\nstop done\n"
       "after int=own term=default hup=default handled=0\n",
       0},
      {"SIGTERM ends the process by SIGTERM once the waiter goes",
       dfl, dfl, dfl, {SIGTERM}, {}, "waiting int=wait's term=wait's hup=wait's\nstopped by 15\nstop done\n", SIGTERM},
      {"SIGHUP ends the process by SIGHUP once the waiter goes",
       dfl, dfl, dfl, {SIGHUP}, {}, "waiting int=wait's term=wait's hup=wait's\nstopped by 1\nstop done\n", SIGHUP},
      {"the program's SIGTERM handler is put back and called after the stop",
       dfl, B::own_handler, dfl, {SIGTERM}, {},
       "waiting int=wait's term=wait's hup=wait's\nstopped by 15\nstop done\n"
       "after int=default term=own hup=default handled=15\n",
       0},
      {"an ignored SIGTERM or SIGHUP is not caught and does not stop the wait",
       dfl, B::ignored, B::ignored, {SIGTERM, SIGHUP, SIGINT}, {},
       "waiting int=wait's term=ignored hup=ignored\nstopped by 2\nstop done\n"
       "after int=default term=ignored hup=ignored handled=0\n",
       0},
      {"more signals during the stop do not cut it short; the first ends the process",
       dfl, dfl, dfl, {SIGTERM}, {SIGINT, SIGHUP, SIGTERM},
       "waiting int=wait's term=wait's hup=wait's\nstopped by 15\nstop done\n", SIGTERM},
      {"a SIGHUP during a stop begun by Ctrl+C ends the process after it",
       dfl, dfl, dfl, {SIGINT}, {SIGHUP}, "waiting int=wait's term=wait's hup=wait's\nstopped by 2\nstop done\n",
       SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForkedChild child([&](int out) {
      sigset_t stop_signals;
      sigemptyset(&stop_signals);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, s);
      ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
      set_disposition(SIGINT, c.sigint);
      set_disposition(SIGTERM, c.sigterm);
      set_disposition(SIGHUP, c.sighup);
      {
        StopSignalWait wait;
        write_line(out, "waiting " + dispositions());
        // A signal raised before wait() is called must still be noticed, so wait() returns at once
        // with its number.
        for (int s : c.before_wait) ::raise(s);
        write_line(out, "stopped by " + std::to_string(wait.wait()));
        for (int s : c.during_stop) ::raise(s);
        write_line(out, "stop done");
      }
      write_line(out, "after " + dispositions() + " handled=" + std::to_string(g_handled));
    });
    ASSERT_TRUE(child.started());
    auto end = child.finish();
    ASSERT_TRUE(end) << "the child did not end";
    EXPECT_EQ(end->report, c.report);
    // Cases with 0 must exit normally with status 0.
    if (c.ends_by == 0) {
      EXPECT_TRUE(WIFEXITED(end->status) && WEXITSTATUS(end->status) == 0) << "status " << end->status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(end->status) && WTERMSIG(end->status) == c.ends_by) << "status " << end->status;
    }
  }
}

}  // namespace
}  // namespace zevra::server
