#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_server.hpp"
#include "http/peer_user.hpp"

#include "loopback_client.hpp"

namespace zevra::server {
namespace {

using namespace std::chrono_literals;

/// A listening socket on 127.0.0.1 and one connection to it, both ends.
struct LoopbackPair {
  int listener = -1, client = -1, accepted = -1;
  LoopbackPair() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    client = testing_support::connect_loopback(ntohs(addr.sin_port));
    if (client >= 0) accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

TEST(PeerUser, TheLookupNamesTheOwnerOfTheOtherEnd) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  EXPECT_TRUE(peer_user_lookup_works(pair.listener));
  EXPECT_EQ(loopback_peer_user(pair.accepted), ::geteuid());
  EXPECT_EQ(loopback_peer_user(pair.client), ::geteuid());
  // Not connected, or not a TCP socket: nothing to tell.
  EXPECT_EQ(loopback_peer_user(pair.listener), std::nullopt);
  EXPECT_EQ(loopback_peer_user(0), std::nullopt);
  // Once its program has closed it, the other end is no one's: the system
  // keeps the socket a while, and reports root as its owner once it is in
  // TIME_WAIT.
  ::close(pair.client);
  pair.client = -1;
  EXPECT_EQ(loopback_peer_user(pair.accepted), std::nullopt);
}

TEST(PeerUser, AllowedUsersList) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t nobody_uid = nobody ? nobody->pw_uid : 65534;
  struct Case {
    const char* list;
    std::vector<uid_t> ids;
    std::vector<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {" , ,, ", {}, {}},
      {"root", {0}, {}},
      {"1234", {1234}, {}},
      {"  1234 ,\troot\t, 0 ", {1234, 0, 0}, {}},
      {"no-such-user-zv, 7", {7}, {"no-such-user-zv"}},
      {"12ab, 4294967295, 99999999999", {}, {"12ab", "4294967295", "99999999999"}},
      {"ro ot,Root", {}, {"ro ot", "Root"}},
  };
  for (const auto& c : cases) {
    const auto parsed = PeerUsers::parse_list(c.list);
    EXPECT_EQ(parsed.ids, c.ids) << '"' << c.list << '"';
    EXPECT_EQ(parsed.unknown, c.unknown) << '"' << c.list << '"';
  }
  if (nobody) {
    EXPECT_EQ(PeerUsers::parse_list("nobody").ids, std::vector<uid_t>{nobody_uid});
  }

  const PeerUsers only_own;
  EXPECT_TRUE(only_own.allows(::geteuid()));
  EXPECT_TRUE(only_own.allows(0));
  EXPECT_FALSE(only_own.allows(nobody_uid == ::geteuid() ? nobody_uid + 1 : nobody_uid));
  EXPECT_TRUE(PeerUsers({4321}).allows(4321));
}

/// A forked child, killed and reaped however the test ends.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// The exit status, once the child has ended by itself.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

/// In a child running as `user`: sends each request on a connection of its
/// own and gives back everything that came back on it until it closed (or
/// 5 s went by), the answers separated by a NUL byte.
std::vector<std::string> answers_as(const passwd& user, std::uint16_t port, const std::vector<std::string>& requests) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const uid_t uid = user.pw_uid;
  const gid_t gid = user.pw_gid;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls from here: the parent's other threads are not here.
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    for (const std::string& request : requests) {
      const int fd = testing_support::connect_loopback(port);
      if (fd >= 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) (void)::write(out[1], chunk, n);
        ::close(fd);
      }
      (void)::write(out[1], "", 1);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return {};
  }
  Child child(pid);
  std::string all;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > give_up) break;
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n == 0) break;
    if (n > 0) all.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const int status = child.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become " << user.pw_name;
  std::vector<std::string> answers;
  for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    answers.push_back(all.substr(start, end - start));
  return answers;
}

/// A server whose routes count their calls, serving `users`.
struct CountingServer {
  std::atomic<int> calls{0};
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
  explicit CountingServer(PeerUsers users) {
    auto router = std::make_shared<Router>();
    router->add("GET", "/hello", {}, [this](RouteCall&) {
      ++calls;
      return json_reply({{"hello", "world"}});
    });
    router->add("POST", "/echo", {.json_body = true}, [this](RouteCall& c) {
      ++calls;
      return json_reply(c.body);
    });
    server = std::make_unique<HttpServer>(router);
    if (server->bind(0).status != HttpServer::BindStatus::Bound) return;
    if (!server->serve_only(std::move(users)) || !server->start(2)) return;
    port = server->local_port().value();
  }
  ~CountingServer() { server->shutdown(2000ms); }
};

std::string own_get(std::uint16_t port) {
  const int fd = testing_support::connect_loopback(port);
  if (fd < 0) return {};
  const std::string req = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST(PeerUser, AnotherUsersConnectionIsRefusedBeforeItsBodyIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user (nobody)";
  const passwd* found = ::getpwnam("nobody");
  if (!found) GTEST_SKIP() << "this system has no user nobody";
  const passwd nobody = *found;

  const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Neither body is ever sent whole: an answer can only come from the header.
  const std::string post_waiting = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  const std::string post_short = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 100000\r\n\r\n{\"a\":";
  const std::string upgrade = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  {
    CountingServer own_only{PeerUsers{}};
    ASSERT_NE(own_only.port, 0);
    const auto answers = answers_as(nobody, own_only.port, {get, post_waiting, post_short, upgrade});
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& a : answers) {
      EXPECT_EQ(a.rfind("HTTP/1.1 403 ", 0), 0u) << a;
      EXPECT_NE(a.find(std::string("{\"error\":\"") + kOtherUserRefusal + "\"}"), std::string::npos) << a;
      EXPECT_EQ(a.find("100 Continue"), std::string::npos) << a;
    }
    EXPECT_EQ(own_only.calls.load(), 0);
    // The server's own user is served as ever.
    EXPECT_EQ(own_get(own_only.port).rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ(own_only.calls.load(), 1);
  }
  {
    CountingServer with_nobody{PeerUsers{{nobody.pw_uid}}};
    ASSERT_NE(with_nobody.port, 0);
    const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}";
    const auto answers =
        answers_as(nobody, with_nobody.port, {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", post});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].rfind("HTTP/1.1 200 ", 0), 0u) << answers[0];
    EXPECT_EQ(answers[1].rfind("HTTP/1.1 200 ", 0), 0u) << answers[1];
    EXPECT_NE(answers[1].find("{\"a\":1}"), std::string::npos) << answers[1];
    EXPECT_EQ(with_nobody.calls.load(), 2);
  }
}

}  // namespace
}  // namespace zevra::server
