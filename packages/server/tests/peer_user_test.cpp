#include <arpa/inet.h>
#include <linux/filter.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.hpp"
#include "http/peer_user.hpp"

#include "ipv6_loopback.hpp"
#include "loopback_client.hpp"

namespace zevra::server {
namespace {

using namespace std::chrono_literals;

// V4OwnPort: bound before it connects, to a port that no other socket shares
// (a connection's port may be shared with others to other ends, which
// outlive it).
enum class ClientSocket { V4, V6Mapped, V4OwnPort };

int connect_as(ClientSocket kind, std::uint16_t port) {
  if (kind != ClientSocket::V4OwnPort) return testing_support::connect_loopback(port, 0, kind == ClientSocket::V6Mapped);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// A listening socket on 127.0.0.1 and one connection to it, both ends.
struct LoopbackPair {
  int listener = -1, client = -1, accepted = -1;
  std::uint16_t port = 0;
  explicit LoopbackPair(ClientSocket kind = ClientSocket::V4) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
    client = connect_as(kind, port);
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

TEST(PeerUser, AnIPv6SocketConnectedToTheIPv4AddressIsItsOwners) {
  LoopbackPair pair(ClientSocket::V6Mapped);
  if (pair.client < 0) GTEST_SKIP() << "this system has no IPv6";
  ASSERT_GE(pair.accepted, 0);
  EXPECT_EQ(loopback_peer_user(pair.accepted), ::geteuid());
  EXPECT_EQ(loopback_peer_user(pair.client), ::geteuid());
  ::close(pair.client);
  pair.client = -1;
  EXPECT_EQ(loopback_peer_user(pair.accepted), std::nullopt);
}

// Once the other end is gone altogether, the system answers a question about
// it with a listening socket on that end's port, if there is one: that is
// someone else's socket, not the answer.
int tcp_state(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? info.tcpi_state : -1;
}

TEST(PeerUser, ASocketOtherThanTheOneAskedAboutIsNotTheAnswer) {
  // Another program may take the client's port the moment it is free (tests
  // run side by side): then a new pair is tried.
  for (int attempt = 1;; ++attempt) {
    LoopbackPair pair(ClientSocket::V4OwnPort);
    ASSERT_GE(pair.accepted, 0);
    sockaddr_in there{};
    socklen_t len = sizeof there;
    ASSERT_EQ(::getpeername(pair.accepted, reinterpret_cast<sockaddr*>(&there), &len), 0);
    // The server's end drops every segment from now on, so the reset that
    // the client's abortive close sends leaves it connected, while the
    // client's socket, and its hold on the port, go at once.
    sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    const sock_fprog program{1, drop_all};
    if (::setsockopt(pair.accepted, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
      ASSERT_EQ(errno, EPERM) << std::strerror(errno);
      GTEST_SKIP() << "this system lets only privileged users attach a socket filter";
    }
    const linger abort_on_close{1, 0};
    ASSERT_EQ(::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    ::close(pair.client);
    pair.client = -1;
    // A listener of this user takes the client's port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close_listener{listener};
    if (::bind(listener, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
      ASSERT_EQ(errno, EADDRINUSE) << std::strerror(errno);
      ASSERT_LT(attempt, 20) << "the closed client's port was never free";
      continue;
    }
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(loopback_peer_user(pair.accepted), std::nullopt);
    // The question was about a connected socket whose other end is gone,
    // not about one the reset had already closed.
    EXPECT_EQ(tcp_state(pair.accepted), TCP_ESTABLISHED);
    return;
  }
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

/// The user a forked child becomes, by its ids: a user need not have an
/// entry in the password database to own a socket.
struct User {
  uid_t uid;
  gid_t gid;
};

User user_of(const passwd& entry) { return {entry.pw_uid, entry.pw_gid}; }

/// Makes the calling process `user` for good; false when it cannot.
bool become(User user) { return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0; }

/// What a forked child running as `user` wrote to `out` while doing `work`
/// (only system calls there: the parent's other threads are not in the
/// child), read until it closed or 60 s went by, and its exit status (3: it
/// could not become `user`).
struct ChildOutput {
  std::string bytes;
  int status = -1;
};

ChildOutput output_as(User user, const std::function<void(int out)>& work) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!become(user)) ::_exit(3);
    work(out[1]);
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return {};
  }
  Child child(pid);
  ChildOutput result;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > give_up) break;
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n == 0) break;
    if (n > 0) result.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  result.status = child.reap();
  return result;
}

/// In a child running as `user`: sends each request on a connection of its
/// own, of `kind`, and gives back everything that came back on it until it
/// closed (or 5 s went by), the answers separated by a NUL byte. With
/// `close_at_once` the child closes each connection right after sending, and
/// the answers are empty.
std::vector<std::string> answers_as(User user, std::uint16_t port, const std::vector<std::string>& requests,
                                    ClientSocket kind = ClientSocket::V4, bool close_at_once = false) {
  const ChildOutput all = output_as(user, [&](int out) {
    for (const std::string& request : requests) {
      const int fd = connect_as(kind, port);
      if (fd >= 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[4096];
        if (!close_at_once)
          for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) (void)::write(out, chunk, n);
        ::close(fd);
      }
      (void)::write(out, "", 1);
    }
  });
  EXPECT_TRUE(WIFEXITED(all.status) && WEXITSTATUS(all.status) == 0)
      << "the child could not become user " << user.uid;
  std::vector<std::string> answers;
  for (std::size_t start = 0, end; (end = all.bytes.find('\0', start)) != std::string::npos; start = end + 1)
    answers.push_back(all.bytes.substr(start, end - start));
  return answers;
}

/// A server whose routes count their calls, serving `users`. Unless
/// `start_now`, it listens but takes no connection in until started.
struct CountingServer {
  std::atomic<int> calls{0};
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
  explicit CountingServer(PeerUsers users, bool start_now = true) {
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
    if (!server->serve_only(std::move(users)) || (start_now && !start())) return;
    port = server->local_port().value();
  }
  bool start() { return static_cast<bool>(server->start(2)); }
  ~CountingServer() { server->shutdown(2000ms); }
};

const std::string kGet = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const std::string kPost = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}";

std::string own_request(std::uint16_t port, ClientSocket kind = ClientSocket::V4, const std::string& req = kGet) {
  const int fd = connect_as(kind, port);
  if (fd < 0) return {};
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

const passwd* nobody_or_skip_reason(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root, to connect as another user (nobody)";
    return nullptr;
  }
  const passwd* found = ::getpwnam("nobody");
  if (!found) why = "this system has no user nobody";
  return found;
}

bool is_refusal(const std::string& answer) {
  return answer.rfind("HTTP/1.1 403 ", 0) == 0 &&
         answer.find(std::string("{\"error\":\"") + kOtherUserRefusal + "\"}") != std::string::npos;
}

TEST(PeerUser, AnotherUsersConnectionIsRefusedBeforeItsBodyIsRead) {
  std::string why;
  const passwd* nobody = nobody_or_skip_reason(why);
  if (!nobody) GTEST_SKIP() << why;

  const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Neither body is ever sent whole: an answer can only come from the header.
  const std::string post_waiting = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  const std::string post_short = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 100000\r\n\r\n{\"a\":";
  const std::string upgrade = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // An IPv6 socket connected to 127.0.0.1 through ::ffff:127.0.0.1 is its
  // user's as much as an IPv4 one.
  const bool has_ipv6 = LoopbackPair(ClientSocket::V6Mapped).client >= 0;
  for (const ClientSocket kind : {ClientSocket::V4, ClientSocket::V6Mapped}) {
    if (kind == ClientSocket::V6Mapped && !has_ipv6) continue;
    SCOPED_TRACE(kind == ClientSocket::V4 ? "IPv4 sockets" : "IPv6 sockets to the mapped address");
    {
      CountingServer own_only{PeerUsers{}};
      ASSERT_NE(own_only.port, 0);
      const auto answers = answers_as(user_of(*nobody), own_only.port, {get, post_waiting, post_short, upgrade}, kind);
      ASSERT_EQ(answers.size(), 4u);
      for (const auto& a : answers) {
        EXPECT_TRUE(is_refusal(a)) << a;
        EXPECT_EQ(a.find("100 Continue"), std::string::npos) << a;
      }
      EXPECT_EQ(own_only.calls.load(), 0);
      // The server's own user is served as ever.
      EXPECT_EQ(own_request(own_only.port, kind).rfind("HTTP/1.1 200 ", 0), 0u);
      EXPECT_EQ(own_only.calls.load(), 1);
    }
    {
      CountingServer with_nobody{PeerUsers{{nobody->pw_uid}}};
      ASSERT_NE(with_nobody.port, 0);
      const auto answers = answers_as(user_of(*nobody), with_nobody.port, {kGet, kPost}, kind);
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_EQ(answers[0].rfind("HTTP/1.1 200 ", 0), 0u) << answers[0];
      EXPECT_EQ(answers[1].rfind("HTTP/1.1 200 ", 0), 0u) << answers[1];
      EXPECT_NE(answers[1].find("{\"a\":1}"), std::string::npos) << answers[1];
      EXPECT_EQ(with_nobody.calls.load(), 2);
    }
  }
}

// A request whose sender closed its socket before the server took the
// connection in has no known sender: it is refused, whoever sent it.
TEST(PeerUser, ARequestWhoseSenderHasGoneIsRefused) {
  CountingServer server{PeerUsers{}, /*start_now=*/false};
  ASSERT_NE(server.port, 0);
  // In the listen queue, sent whole and closed, before anything is taken in.
  for (const std::string& req : {kGet, kPost}) {
    const int fd = testing_support::connect_loopback(server.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ::close(fd);
  }
  std::string why;
  if (const passwd* nobody = nobody_or_skip_reason(why)) {
    const auto sent = answers_as(user_of(*nobody), server.port, {kGet, kPost}, ClientSocket::V4, /*close_at_once=*/true);
    EXPECT_EQ(sent.size(), 2u);
  }
  ASSERT_TRUE(server.start());
  // The stop takes in and answers everything in the queue before it ends.
  server.server->shutdown(10s);
  EXPECT_EQ(server.calls.load(), 0);
}

// Run as an ordinary user, the server serves that user and root, and no one
// else.
TEST(PeerUser, AServerRunAsAnotherUserServesThatUserAndRoot) {
  std::string why;
  const passwd* nobody = nobody_or_skip_reason(why);
  if (!nobody) GTEST_SKIP() << why;
  const User server_user = user_of(*nobody);
  // A user who is neither: a user id needs no entry in the password database.
  User stranger{server_user.uid + 4321, server_user.gid};
  while (::getpwuid(stranger.uid) != nullptr) ++stranger.uid;

  int port_pipe[2], go_pipe[2];
  ASSERT_EQ(::pipe2(port_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go_pipe, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(port_pipe[0]);
    ::close(go_pipe[1]);
    if (!become(server_user)) ::_exit(3);
    int outcome = 0;
    {
      CountingServer server{PeerUsers{}};
      if (server.port == 0) ::_exit(4);
      (void)::write(port_pipe[1], &server.port, sizeof server.port);
      if (own_request(server.port).rfind("HTTP/1.1 200 ", 0) != 0) outcome = 5;
      char ignored;
      (void)::read(go_pipe[0], &ignored, 1);  // until the parent is done
    }
    ::_exit(outcome);
  }
  ::close(port_pipe[1]);
  ::close(go_pipe[0]);
  ASSERT_GT(pid, 0);
  Child child(pid);
  std::uint16_t port = 0;
  pollfd p{port_pipe[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port)) << "the server did not start";
  ::close(port_pipe[0]);

  EXPECT_EQ(own_request(port).rfind("HTTP/1.1 200 ", 0), 0u) << "root is refused";
  const auto answers = answers_as(stranger, port, {kGet});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(is_refusal(answers[0])) << answers[0];

  ::close(go_pipe[1]);
  const int status = child.reap();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody; 4: did not start; 5: its own user was refused";
}

// Another user of the machine binds neither [::1] nor [::] at a running
// server's port, whatever the options of its socket.
TEST(PeerUser, AnotherUserCannotTakeTheIPv6LoopbackAtTheServersPort) {
  using namespace testing_support;
  std::string why;
  const passwd* nobody = nobody_or_skip_reason(why);
  if (!nobody) GTEST_SKIP() << why;
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  CountingServer server{PeerUsers{}};
  ASSERT_NE(server.port, 0);

  const ChildOutput told = output_as(user_of(*nobody), [&](int out) {
    const Ipv6BindErrors errors = try_ipv6_binds(server.port);
    (void)::write(out, &errors, sizeof errors);
  });
  Ipv6BindErrors errors;
  ASSERT_TRUE(told.bytes.size() == sizeof errors && WIFEXITED(told.status) && WEXITSTATUS(told.status) == 0)
      << "3: could not become nobody; status " << told.status;
  std::memcpy(&errors, told.bytes.data(), sizeof errors);
  for (std::size_t i = 0; i < std::size(kIpv6Binds); ++i)
    EXPECT_EQ(errors.of[i], EADDRINUSE) << describe(kIpv6Binds[i], errors.of[i]);
}

}  // namespace
}  // namespace zevra::server
