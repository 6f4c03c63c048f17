// The server under a descriptor limit of 1,024 and a flood of idle sockets:
// the flood is closed after its bound, saves go on meanwhile, and a new
// client is answered. The server runs in a child process with the lowered
// limit; the flood comes from this process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "http/http_server.hpp"
#include "session/periodic_saver.hpp"
#include "session/store.hpp"

#include "loopback_client.hpp"

namespace zevra::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr rlim_t kChildLimit = 1024;

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

bool has_session_file(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") return true;
  return false;
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

/// The child: serves with the lowered limit and saves every 200 ms until killed.
[[noreturn]] void run_child(const fs::path& home, int report_fd) {
  rlimit low{kChildLimit, kChildLimit};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(3);
  ::setenv("HOME", home.c_str(), 1);
  SessionStore store = new_store();
  store.with_write([](SessionMap& m) { m.emplace("kept", SessionState("kept", "task", "claude_code", "solo")); });
  PeriodicSaver saver(store, 200ms);
  App app = create_app(store, HostPolicy{});
  HttpServer::Options options;
  options.header_timeout = 1500ms;
  options.idle_timeout = 1500ms;
  HttpServer server(app.router, options);
  if (server.bind(0).status != HttpServer::BindStatus::Bound || !server.start(2).ok()) ::_exit(4);
  const unsigned report[2] = {server.local_port().value(), static_cast<unsigned>(server.max_connections())};
  if (::write(report_fd, report, sizeof report) != sizeof report) ::_exit(5);
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(100ms);  // the parent kills it long before
  ::_exit(0);
}

TEST(DescriptorLimitTest, IdleFloodIsClosedAfterItsBoundWhileSavesGoOn) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  const rlimit saved = mine;
  if (mine.rlim_cur < 4096) {
    if (mine.rlim_max < 4096) GTEST_SKIP() << "needs 4,096 descriptors for the flood";
    mine.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  }

  char tmpl[] = "/tmp/zevra-fd-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  const fs::path sessions = home / ".zevra" / "sessions";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    run_child(home, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  struct Cleanup {
    pid_t child;
    fs::path home;
    rlimit saved;
    std::vector<int> fds;
    ~Cleanup() {
      for (int fd : fds) ::close(fd);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      std::error_code ec;
      fs::remove_all(home, ec);
      ::setrlimit(RLIMIT_NOFILE, &saved);
    }
  } cleanup{child, home, saved, {}};

  pollfd pfd{pipe_fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << "the child did not start";
  unsigned report[2] = {0, 0};
  ASSERT_EQ(::read(pipe_fds[0], report, sizeof report), ssize_t(sizeof report));
  ::close(pipe_fds[0]);
  const auto port = static_cast<std::uint16_t>(report[0]);
  const std::size_t cap = report[1];
  ASSERT_GT(cap, 800u);
  ASSERT_LT(cap, kChildLimit);
  ASSERT_TRUE(wait_for([&] { return has_session_file(sessions); }, 5s)) << "no first save";

  // More idle sockets than the child has descriptors: the rest wait in the
  // listen queue.
  for (std::size_t i = 0; i < cap + 100; ++i) {
    int fd = testing_support::connect_loopback(port);
    ASSERT_GE(fd, 0) << "connect " << i;
    cleanup.fds.push_back(fd);
  }
  const std::size_t at_cap = kChildLimit - 64;  // the default reserve stays free
  ASSERT_TRUE(wait_for([&] { return open_descriptors(child) >= at_cap - 2; }, 5s)) << open_descriptors(child);
  EXPECT_LE(open_descriptors(child), at_cap);

  // A save falls due while every connection slot is taken, and is written.
  fs::remove_all(sessions);
  ASSERT_TRUE(wait_for([&] { return has_session_file(sessions); }, 1000ms)) << "the save failed at the cap";
  EXPECT_GE(open_descriptors(child), at_cap - 2) << "the flood was closed too early to tell";

  // A new client is answered once the idle sockets have been closed.
  int fresh = testing_support::connect_loopback(port);
  ASSERT_GE(fresh, 0);
  cleanup.fds.push_back(fresh);
  const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fresh, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
  timeval tv{15, 0};
  ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char head[12] = {};
  ASSERT_EQ(::recv(fresh, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");

  // The first idle sockets were closed by the server, not left open.
  for (std::size_t i = 0; i < 50; ++i) {
    char c;
    EXPECT_EQ(::recv(cleanup.fds[i], &c, 1, 0), 0) << "socket " << i;
  }
}

}  // namespace
}  // namespace zevra::server
