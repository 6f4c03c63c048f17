#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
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

}  // namespace
}  // namespace zevra::server
