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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "http/http_server.hpp"
#include "session/periodic_saver.hpp"
#include "session/store.hpp"

#include "checked_build.hpp"
#include "loopback_client.hpp"
#include "session_basic_fixture.hpp"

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

/// The processor time a process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces): state is the
  // 3rd, user and system time the 14th and 15th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

/// Waits until `pred` holds while process `pid` keeps busy (more than 4
/// clock ticks of processor time in 200 ms), so that how long its work takes
/// on a slow machine does not count: false once it has been quiet for
/// `quiet` or `limit` has passed in all.
template <class Pred>
bool wait_while_busy(pid_t pid, Pred pred, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto busy_at = start;
  for (;;) {
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - busy_at >= quiet || now - start >= limit) return false;
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(200ms);
    if (cpu_ticks(pid) - before > 4) busy_at = std::chrono::steady_clock::now();
  }
}

/// The child: serves with the lowered limit and saves every 200 ms until killed.
[[noreturn]] void run_child(const fs::path& home, int report_fd, const HttpServer::Options& options) {
  rlimit low{kChildLimit, kChildLimit};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(3);
  ::setenv("HOME", home.c_str(), 1);
  SessionStore store = new_store();
  store.with_write([](SessionMap& m) { m.emplace("kept", SessionState("kept", "task", "claude_code", "solo")); });
  PeriodicSaver saver(store, 200ms);
  App app = create_app(store, HostPolicy{});
  HttpServer server(app.router, options);
  if (server.bind(0).status != HttpServer::BindStatus::Bound || !server.start(2).ok()) ::_exit(4);
  const unsigned report[3] = {server.local_port().value(), static_cast<unsigned>(server.max_connections()),
                              static_cast<unsigned>(server.max_feeds())};
  if (::write(report_fd, report, sizeof report) != sizeof report) ::_exit(5);
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(100ms);  // the parent kills it long before
  ::_exit(0);
}

bool send_all(int fd, std::string_view data) {
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
}

/// The second hook payload of the recorded session (the prompt) in the
/// envelope the hook script posts, for session "kept".
std::string hook_post() {
  std::string_view lines = test_fixtures::kSessionBasicJsonl;
  lines.remove_prefix(lines.find('\n') + 1);
  const std::string_view payload = lines.substr(0, lines.find('\n'));
  const std::string body = R"({"agentClass":"claude-code","sessionId":"kept","agentId":"root",)"
                           R"("hookName":"UserPromptSubmit","toolName":"","payload":)" +
                           std::string(payload) + "}";
  return "POST /api/v1/ingest/event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

/// Runs the server in a child process under the lowered descriptor limit;
/// this process gets room for a flood of its own. Sockets in `fds` are
/// closed, the child killed and its home removed at the end of the test.
class DescriptorLimitTest : public ::testing::Test {
 protected:
  void start_child(const HttpServer::Options& options) {
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    saved_ = mine;
    if (mine.rlim_cur < 4096) {
      if (mine.rlim_max < 4096) GTEST_SKIP() << "needs 4,096 descriptors for the flood";
      mine.rlim_cur = 4096;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
    }
    restore_limit_ = true;

    char tmpl[] = "/tmp/zevra-fd-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      run_child(home, pipe_fds[1], options);
    }
    ::close(pipe_fds[1]);
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    const bool started = ::poll(&pfd, 1, 10000) == 1;
    unsigned report[3] = {0, 0, 0};
    const bool read = started && ::read(pipe_fds[0], report, sizeof report) == ssize_t(sizeof report);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(read) << "the child did not start";
    port = static_cast<std::uint16_t>(report[0]);
    cap = report[1];
    feed_cap = report[2];
    if (options.max_connections == 0) {
      ASSERT_GT(cap, 800u);
      ASSERT_LT(cap, kChildLimit);
    }
  }

  void TearDown() override {
    for (int fd : fds) ::close(fd);
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
    if (restore_limit_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  /// A new connection, closed at the end of the test.
  int connect(int receive_buffer = 0) {
    const int fd = testing_support::connect_loopback(port, receive_buffer);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }

  // A hook post is answered within the hook script's own 5 s.
  void expect_hook_post_answered() {
    const auto t0 = std::chrono::steady_clock::now();
    const int hook = connect();  // reads time out after 5 s
    ASSERT_GE(hook, 0);
    ASSERT_TRUE(send_all(hook, hook_post()));
    std::string reply;
    ASSERT_TRUE(testing_support::read_until(hook, reply, "\r\n\r\n")) << "no answer within 5 s";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  }

  pid_t child = -1;
  fs::path home;
  std::uint16_t port = 0;
  std::size_t cap = 0;
  std::size_t feed_cap = 0;
  std::vector<int> fds;

 private:
  rlimit saved_{};
  bool restore_limit_ = false;
};


TEST_F(DescriptorLimitTest, IdleFloodIsClosedAfterItsBoundWhileSavesGoOn) {
  HttpServer::Options options;
  // Long enough that the save below falls due at the cap on a slow, busy
  // machine too, before the bound begins to close the flood.
  options.header_timeout = 8s;
  options.idle_timeout = 8s;
  start_child(options);
  if (IsSkipped()) return;
  const fs::path sessions = home / ".zevra" / "sessions";
  ASSERT_TRUE(wait_for([&] { return has_session_file(sessions); }, 5s)) << "no first save";

  // More idle sockets than the child has descriptors: the rest wait in the
  // listen queue.
  for (std::size_t i = 0; i < cap + 100; ++i) ASSERT_GE(connect(), 0) << "connect " << i;
  const std::size_t at_cap = kChildLimit - 64;  // the default reserve stays free
  ASSERT_TRUE(wait_for([&] { return open_descriptors(child) >= at_cap - 2; }, 5s)) << open_descriptors(child);
  EXPECT_LE(open_descriptors(child), at_cap);

  // A save falls due while every connection slot is taken, and is written.
  // The child saves every 200 ms: a file it writes while the folder is being
  // removed leaves the folder standing, so the removal is tried again.
  std::error_code removal;
  ASSERT_TRUE(wait_for([&] { return fs::remove_all(sessions, removal), !removal; }, 5s)) << removal.message();
  ASSERT_TRUE(wait_for([&] { return has_session_file(sessions); }, 1000ms)) << "the save failed at the cap";
  // Taking in what still waits in the listen queue closes the oldest idle
  // sockets just before, so the count dips for a moment; it is back at the
  // cap at once unless the bound has closed the flood already.
  EXPECT_TRUE(wait_for([&] { return open_descriptors(child) >= at_cap - 2; }, 2s))
      << "the flood was closed too early to tell: " << open_descriptors(child) << " descriptors open";

  // A new client is answered: the oldest idle sockets make room for it.
  int fresh = connect();
  ASSERT_GE(fresh, 0);
  ASSERT_TRUE(send_all(fresh, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  timeval tv{15, 0};
  ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char head[12] = {};
  ASSERT_EQ(::recv(fresh, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");

  // The first idle sockets are closed by the server once their bound has
  // passed, not left open.
  for (std::size_t i = 0; i < 50; ++i) {
    timeval bound_passed{30, 0};
    ::setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &bound_passed, sizeof bound_passed);
    char c;
    EXPECT_EQ(::recv(fds[i], &c, 1, 0), 0) << "socket " << i;
  }
}


// A thousand connections that each send a request header and one body byte,
// then nothing for long: with every connection slot taken, a new hook post
// is still answered within the hook script's own 5 s, and the live feeds
// opened before stay open.
TEST_F(DescriptorLimitTest, SlowSendersDoNotLockOutAHookPost) {
  HttpServer::Options options;
  // Bounds far beyond the test: only making room lets the hook post in.
  options.header_timeout = options.body_timeout = options.body_rate_grace = options.idle_timeout = 60s;
  start_child(options);
  if (IsSkipped()) return;

  const int sse = connect();
  ASSERT_GE(sse, 0);
  ASSERT_TRUE(send_all(sse, "GET /api/v1/sessions/kept/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::string sse_text;
  ASSERT_TRUE(testing_support::read_until(sse, sse_text, "\r\n\r\n"));
  ASSERT_EQ(sse_text.rfind("HTTP/1.1 200", 0), 0u) << sse_text;
  const int ws = connect();
  ASSERT_GE(ws, 0);
  ASSERT_TRUE(send_all(ws, "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  std::string ws_text;
  ASSERT_TRUE(testing_support::read_until(ws, ws_text, "\r\n\r\n"));
  ASSERT_EQ(ws_text.rfind("HTTP/1.1 101", 0), 0u) << ws_text;
  ASSERT_TRUE(send_all(ws, testing_support::ws_frame(1, R"({"action":"subscribe","session_id":"kept"})")));
  ASSERT_TRUE(testing_support::read_until(ws, ws_text, R"({"event":"subscribed","session_id":"kept"})"));

  const std::string slow = "POST /api/v1/ingest/event HTTP/1.1\r\nHost: localhost\r\n"
                           "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{";
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect();
    ASSERT_GE(fd, 0) << "connect " << i;
    ASSERT_TRUE(send_all(fd, slow)) << i;
  }
  const std::size_t at_cap = kChildLimit - 64;  // the default reserve stays free
  ASSERT_TRUE(wait_for([&] { return open_descriptors(child) >= at_cap - 2; }, 5s)) << open_descriptors(child);

  expect_hook_post_answered();
  if (HasFatalFailure()) return;
  EXPECT_LE(open_descriptors(child), at_cap);

  // The feeds carry the new event.
  EXPECT_TRUE(testing_support::read_until(sse, sse_text, "data: {\"type\":"));
  EXPECT_TRUE(testing_support::read_until(ws, ws_text, "{\"type\":"));
}

/// Opens a live feed on session "kept": a subscribed WebSocket or an event
/// stream. Gives the answer's head (and for a refusal its body), or "" when
/// none came within the read timeout.
std::string open_feed(int fd, bool websocket) {
  const std::string request =
      websocket ? "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                : "GET /api/v1/sessions/kept/stream HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (!send_all(fd, request)) return "";
  std::string text;
  if (!testing_support::read_until(fd, text, "\r\n\r\n")) return "";
  if (text.rfind("HTTP/1.1 503", 0) == 0) {
    testing_support::read_until(fd, text, "}");
  } else if (websocket && text.rfind("HTTP/1.1 101", 0) == 0) {
    if (!send_all(fd, testing_support::ws_frame(1, R"({"action":"subscribe","session_id":"kept"})")) ||
        !testing_support::read_until(fd, text, R"({"event":"subscribed","session_id":"kept"})"))
      return "";
  }
  return text;
}

// More feed requests than the connection cap, WebSocket and event streams
// alternately: the feeds fill only their share, every one past it is
// refused with 503 and a JSON body at once, and a hook post is still
// answered within the hook script's own 5 s.
TEST_F(DescriptorLimitTest, FeedsPastTheirShareAreRefusedAndAHookPostIsAnswered) {
  start_child(HttpServer::Options{});
  if (IsSkipped()) return;
  ASSERT_EQ(feed_cap, cap / 2);

  std::vector<int> feeds;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < cap + 20; ++i) {
    const int fd = connect();
    ASSERT_GE(fd, 0) << "connect " << i;
    const std::string answer = open_feed(fd, i % 2 == 0);
    ASSERT_FALSE(answer.empty()) << "no answer to feed " << i << " (" << feeds.size() << " open)";
    if (answer.rfind("HTTP/1.1 503", 0) == 0) {
      ++refused;
      EXPECT_NE(answer.find("\r\n\r\n{\"error\":\"Too many live feeds are open; try again later\"}"), std::string::npos)
          << answer;
    } else {
      feeds.push_back(fd);
    }
  }
  EXPECT_EQ(feeds.size(), feed_cap);
  EXPECT_EQ(refused, cap + 20 - feed_cap);

  expect_hook_post_answered();
  if (HasFatalFailure()) return;

  // The first feeds of each kind carry the new event.
  std::string ws_text, sse_text;
  EXPECT_TRUE(testing_support::read_until(feeds[0], ws_text, "{\"type\":"));
  EXPECT_TRUE(testing_support::read_until(feeds[1], sse_text, "data: {\"type\":"));
}

/// The resident memory of a process in KiB: now ("VmRSS:"), or the most it
/// has held ("VmHWM:").
std::size_t resident_kib(pid_t pid, std::string_view field = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
  return 0;
}

/// Whether the answer that has reached `fd` begins with `head`: peeked, so
/// the client still has taken nothing of it.
bool answer_begins(int fd, std::string_view head) {
  std::string seen(head.size(), '\0');
  return ::recv(fd, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT) == ssize_t(seen.size()) && seen == head;
}

// Clients that each pipeline a hundred requests for the dashboard script
// and read no answer, more than the connection cap: each holds one answer
// that does not go out, never a queue of them. An answer stuck on the
// loopback interface can hold megabytes of the system's socket memory, so
// the clients take a small receive window and the cap is lowered to 100 here
// (the abuse bench runs a thousand such clients); otherwise tests running
// side by side put the system's TCP under memory pressure.
class PipeliningFloodTest : public DescriptorLimitTest {
 protected:
  static constexpr int kSmallReceiveBuffer = 8192;

  // `extra` clients more than the cap of `connections`. Before its answer
  // stalls, the server hands each client as much as the system buffers for
  // it (some 3.5 MB on the loopback interface, whatever the client's window),
  // so the cap sets how much work comes first.
  void start_flood(std::chrono::milliseconds write_timeout, std::size_t extra, std::size_t connections = 100) {
    HttpServer::Options options;
    options.max_connections = connections;
    options.write_timeout = write_timeout;
    // Bounds far beyond the test: no read bound closes a connection.
    options.header_timeout = options.body_timeout = options.body_rate_grace = options.idle_timeout = 60s;
    start_child(options);
    if (IsSkipped()) return;
    idle_descriptors = open_descriptors(child);

    std::string requests;
    for (int i = 0; i < 100; ++i) requests += "GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (std::size_t i = 0; i < cap + extra; ++i) {
      const int fd = connect(kSmallReceiveBuffer);
      ASSERT_GE(fd, 0) << "connect " << i;
      ASSERT_TRUE(send_all(fd, requests)) << i;
    }
  }

  // The flood, once every slot of the cap is taken at once (which only a
  // write bound far beyond the test keeps so).
  void flood(std::chrono::milliseconds write_timeout, std::size_t extra, std::size_t connections = 100) {
    start_flood(write_timeout, extra, connections);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return open_descriptors(child) >= idle_descriptors + cap; }, 5s))
        << open_descriptors(child);
    // A hundred answers of 54 KB for each client would be over 500 MB; one
    // each is some 5 MB.
    if (!testing_support::kAddressSanitizer) {
      EXPECT_LT(resident_kib(child), 256u * 1024);
    }
  }

  std::size_t idle_descriptors = 0;
};

// With no new connection waiting, each is closed after the write bound:
// every client is taken in and answered, and the server's connections all
// end although no client has read a byte; a client then reads what the
// server had written before, then the end.
TEST_F(PipeliningFloodTest, ClientsThatNeverReadAreClosedAfterTheWriteBound) {
  start_flood(1500ms, 0);
  if (IsSkipped() || HasFatalFailure()) return;
  // The server first writes all the system takes for each client, which a
  // checked build on a busy machine takes seconds over, while the bound of
  // the first clients may pass before the last are taken in: so the
  // connections need not all be open at once, each client is seen answered
  // instead, which it is only once taken in. Both waits last while the
  // server is busy writing; once it is quiet, each stalled answer ends
  // within its bound.
  std::size_t answered = 0;
  ASSERT_TRUE(wait_while_busy(
      child,
      [&] {
        while (answered < cap && answer_begins(fds[answered], "HTTP/1.1 200")) ++answered;
        return answered == cap;
      },
      15s, 120s))
      << "client " << answered << " not answered";
  EXPECT_TRUE(wait_while_busy(child, [&] { return open_descriptors(child) <= idle_descriptors; }, 15s, 120s))
      << open_descriptors(child) - idle_descriptors << " connections still open";
  // A hundred answers of 54 KB for each client would be over 500 MB; one
  // each is some 5 MB. The peak covers every moment of the flood.
  if (!testing_support::kAddressSanitizer) {
    EXPECT_LT(resident_kib(child, "VmHWM:"), 256u * 1024);
  }
  for (std::size_t i = 0; i < cap; i += 10) {
    char chunk[65536];
    ssize_t n = 0;
    std::size_t got = 0;
    while ((n = ::recv(fds[i], chunk, sizeof chunk, 0)) > 0) got += static_cast<std::size_t>(n);
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "client " << i;
    EXPECT_LT(got, 100u * 54000) << "client " << i << " was answered whole";
  }
  expect_hook_post_answered();
}

// Long before the write bound, at the cap clients whose answers have not
// moved for a while make room for the hook post, which waits in the listen
// queue behind half as many flood clients again as the cap holds. (A cap of
// 30 keeps the megabytes the server writes first, and the time that takes
// in a checked build, small.)
TEST_F(PipeliningFloodTest, AtTheCapAStalledAnswerMakesRoomForAHookPost) {
  flood(60s, 15, 30);
  if (IsSkipped() || HasFatalFailure()) return;
  // The hook comes once the server has written all the system takes for the
  // clients (it then has nearly nothing to do), so that its clock measures
  // making room, not the flood's set-up.
  ASSERT_TRUE(wait_for(
      [&] {
        const long before = cpu_ticks(child);
        std::this_thread::sleep_for(200ms);
        return cpu_ticks(child) - before <= 4;
      },
      30s))
      << "the server stayed busy";
  expect_hook_post_answered();
}

// At the cap, with the feeds' share held by idle WebSockets and new clients
// arriving all the while that each ask for answers and read none: every
// hook post is answered 200. Room is made by closing a client that takes
// nothing of its answer, never a connection whose request has come, which
// the server would record and then not answer.
TEST_F(PipeliningFloodTest, AtTheCapRoomIsNeverMadeByClosingARequestThatHasCome) {
  HttpServer::Options options;
  options.max_connections = 60;
  options.write_timeout = 60s;
  options.header_timeout = options.body_timeout = options.body_rate_grace = options.idle_timeout = 60s;
  start_child(options);
  if (IsSkipped()) return;
  for (std::size_t i = 0; i < feed_cap; ++i) {
    const int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(open_feed(fd, true).rfind("HTTP/1.1 101", 0), 0u) << "feed " << i;
  }

  std::string requests;
  for (int i = 0; i < 100; ++i) requests += "GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // The rest of the cap is taken by clients that read nothing.
  const std::size_t before = open_descriptors(child);
  for (std::size_t i = feed_cap; i < cap; ++i) {
    const int fd = connect(kSmallReceiveBuffer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, requests));
  }
  ASSERT_TRUE(wait_for([&] { return open_descriptors(child) >= before + cap - feed_cap; }, 5s))
      << open_descriptors(child);
  std::atomic<bool> done{false};
  std::vector<int> flood_fds;
  std::thread flood([&] {
    while (!done && flood_fds.size() < 400) {
      const int fd = testing_support::connect_loopback(port, kSmallReceiveBuffer);
      if (fd < 0) break;
      flood_fds.push_back(fd);
      if (!send_all(fd, requests)) break;
      std::this_thread::sleep_for(40ms);
    }
  });

  // What is checked is that each post is answered, not how soon: in a
  // checked build on a busy machine the flood can hold a post back for
  // seconds, so the wait is long (it ends as soon as the answer or the close
  // comes).
  constexpr int kPosts = 40;
  std::vector<std::string> unanswered;
  for (int i = 0; i < kPosts; ++i) {
    const int hook = connect();
    ASSERT_GE(hook, 0);
    timeval patient{60, 0};
    ::setsockopt(hook, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
    std::string reply;
    errno = 0;
    if (!send_all(hook, hook_post()) || !testing_support::read_until(hook, reply, "\r\n\r\n") ||
        reply.rfind("HTTP/1.1 200", 0) != 0)
      unanswered.push_back(std::to_string(i) + ": \"" + reply.substr(0, 40) + "\" (" + std::strerror(errno) + ")");
  }
  done = true;
  flood.join();
  fds.insert(fds.end(), flood_fds.begin(), flood_fds.end());
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << kPosts << " hook posts not answered 200, first "
                                  << unanswered.front();
}

}  // namespace
}  // namespace zevra::server
