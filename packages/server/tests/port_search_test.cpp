#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "port_search.hpp"

#include "ipv6_loopback.hpp"

namespace zevra::server {
namespace {

/// A socket listening on 127.0.0.1:port; -1 when the port is taken.
int listen_ipv4(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Listening sockets on 127.0.0.1 holding a block of consecutive ports.
class PortBlock {
 public:
  /// Holds `width` consecutive free ports from a random start; false when
  /// no such block was found.
  bool hold(int width) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
      release();
      start_ = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 60000)(rng));
      bool ok = true;
      for (int i = 0; i < width && ok; ++i) ok = take(static_cast<std::uint16_t>(start_ + i));
      if (ok) return true;
    }
    release();
    return false;
  }
  /// Lets go of the port `start` + `offset`.
  void free_one(int offset) {
    ::close(fds_.at(offset));
    fds_.at(offset) = -1;
  }
  std::uint16_t start() const { return start_; }
  ~PortBlock() { release(); }

 private:
  bool take(std::uint16_t port) {
    const int fd = listen_ipv4(port);
    if (fd < 0) return false;
    fds_.push_back(fd);
    return true;
  }
  void release() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
    fds_.clear();
  }
  std::vector<int> fds_;
  std::uint16_t start_ = 0;
};

TEST(PortSearchTest, TriesTheStartPortAndTheHundredAbove) {
  PortBlock block;
  if (!block.hold(101)) GTEST_SKIP() << "no block of 101 free ports";
  const unsigned p = block.start();

  // All 101 ports in use: 101 notices, then the error naming start + 101.
  std::vector<std::string> notices;
  HttpServer server(std::make_shared<Router>());
  auto all_taken = bind_first_free_port(server, block.start(), [&](const std::string& n) { notices.push_back(n); });
  ASSERT_FALSE(all_taken.ok());
  EXPECT_EQ(all_taken.error(), "No free port found between " + std::to_string(p) + " and " + std::to_string(p + 101));
  ASSERT_EQ(notices.size(), 101u);
  EXPECT_EQ(notices.front(), "Port " + std::to_string(p) + " is in use, trying port " + std::to_string(p + 1) + "...");
  EXPECT_EQ(notices.back(),
            "Port " + std::to_string(p + 100) + " is in use, trying port " + std::to_string(p + 101) + "...");

  // The last port of the range is still tried.
  block.free_one(100);
  notices.clear();
  auto last_free = bind_first_free_port(server, block.start(), [&](const std::string& n) { notices.push_back(n); });
  ASSERT_TRUE(last_free.ok()) << last_free.error();
  EXPECT_EQ(server.local_port().value(), p + 100);
  EXPECT_EQ(notices.size(), 100u);
}

TEST(PortSearchTest, FreeStartPortNeedsNoNotice) {
  HttpServer server(std::make_shared<Router>());
  int notices = 0;
  ASSERT_TRUE(bind_first_free_port(server, 0, [&](const std::string&) { ++notices; }).ok());
  EXPECT_NE(server.local_port().value(), 0);
  EXPECT_EQ(notices, 0);
}

// Another program serving on [::1] at the start port makes it a port in use,
// as one on 127.0.0.1 does; nothing is kept of the server's try there.
TEST(PortSearchTest, APortServedOnTheIPv6LoopbackIsInUse) {
  using namespace testing_support;
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  // A port the system picks on [::1] whose 127.0.0.1 is free.
  int squatter = -1;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    squatter = bind_ipv6(kIpv6Binds[0], 0, /*listen_too=*/true);
    ASSERT_GE(squatter, 0) << std::strerror(-squatter);
    sockaddr_in6 addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    if (const int probe = listen_ipv4(ntohs(addr.sin6_port)); probe >= 0) {
      ::close(probe);
      port = ntohs(addr.sin6_port);
    } else {
      ::close(squatter);
    }
  }
  ASSERT_NE(port, 0) << "no port free on 127.0.0.1 and [::1] alike";

  std::vector<std::string> notices;
  HttpServer server(std::make_shared<Router>());
  auto found = bind_first_free_port(server, port, [&](const std::string& n) { notices.push_back(n); });
  ::close(squatter);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front(),
            "Port " + std::to_string(port) + " is in use, trying port " + std::to_string(port + 1) + "...");
  EXPECT_GT(server.local_port().value(), port);
  // The listener opened at the start port was not kept.
  const int again = listen_ipv4(port);
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
}

/// Moves the calling thread into a network namespace of its own, with its
/// loopback up and `first` and `first` + 1 as the only ports the system
/// picks from; the reason when it cannot.
std::string enter_two_port_namespace(std::uint16_t first) {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace of its own: ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, true) &&
                  ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot bring the namespace's loopback up: ") + std::strerror(errno);
  // The namespace's own setting: the file is opened from within it.
  const int range = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  const std::string text = std::to_string(first) + " " + std::to_string(first + 1);
  const bool set = range >= 0 && ::write(range, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (range >= 0) ::close(range);
  if (!set) return std::string("cannot narrow the namespace's port range: ") + std::strerror(errno);
  if (!testing_support::has_ipv6_loopback()) return "the namespace has no IPv6 loopback";
  return {};
}

// With port 0 the system picks the port and nothing is searched: of a range
// of two ports, the one whose [::1] is taken is passed over whichever of the
// two the system tries first, and with both taken the start fails, saying
// so, without ever trying port 1 and up.
TEST(PortSearchTest, APortTheSystemPicksIsPickedAgainNeverSearchedFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a network namespace of its own";
  using namespace testing_support;
  constexpr std::uint16_t kFirst = 40000;
  std::string skipped;
  // The namespace is the thread's alone; the test's other threads keep the
  // machine's.
  std::thread([&] {
    skipped = enter_two_port_namespace(kFirst);
    if (!skipped.empty()) return;
    for (const std::uint16_t taken : {kFirst, static_cast<std::uint16_t>(kFirst + 1)}) {
      const int squatter = bind_ipv6(kIpv6Binds[0], taken);
      ASSERT_GE(squatter, 0) << std::strerror(-squatter);
      std::vector<std::string> notices;
      HttpServer server(std::make_shared<Router>());
      auto found = bind_first_free_port(server, 0, [&](const std::string& n) { notices.push_back(n); });
      ASSERT_TRUE(found.ok()) << "[::1]:" << taken << " taken: " << found.error();
      EXPECT_EQ(server.local_port().value(), taken == kFirst ? kFirst + 1 : kFirst);
      EXPECT_TRUE(notices.empty()) << notices.front();
      // The port passed over is let go at once.
      const int again = listen_ipv4(taken);
      EXPECT_GE(again, 0) << taken;
      if (again >= 0) ::close(again);
      ::close(squatter);
    }

    const int first = bind_ipv6(kIpv6Binds[0], kFirst), second = bind_ipv6(kIpv6Binds[0], kFirst + 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::vector<std::string> notices;
    HttpServer server(std::make_shared<Router>());
    auto none = bind_first_free_port(server, 0, [&](const std::string& n) { notices.push_back(n); });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No free port found: every port the system picked was in use");
    EXPECT_TRUE(notices.empty()) << notices.front();
    for (const std::uint16_t port : {kFirst, static_cast<std::uint16_t>(kFirst + 1)}) {
      const int again = listen_ipv4(port);
      EXPECT_GE(again, 0) << port;
      if (again >= 0) ::close(again);
    }
    ::close(first);
    ::close(second);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace zevra::server
