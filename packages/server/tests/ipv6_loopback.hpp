#pragma once
// Sockets on the IPv6 loopback, for the tests of the server's hold of [::1]
// at its port: the ways another program may try to take that port there.
// The binds make only system calls, so that a forked child of a threaded
// test may make them.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace zevra::server::testing_support {

/// A socket of the IPv6 family bound to `address` (IPv6 only) at `port`,
/// with SO_REUSEADDR and SO_REUSEPORT as asked.
struct Ipv6Bind {
  const char* address;
  bool reuse_address;
  bool reuse_port;
};

/// [::1] and [::], each with every combination of the two options.
inline constexpr Ipv6Bind kIpv6Binds[] = {
    {"::1", false, false}, {"::1", true, false}, {"::1", false, true}, {"::1", true, true},
    {"::", false, false},  {"::", true, false},  {"::", false, true},  {"::", true, true},
};

/// The bind and its outcome (`error`, 0 when it succeeded), for a message.
inline std::string describe(const Ipv6Bind& b, int error) {
  return std::string("[") + b.address + "]" + (b.reuse_address ? " SO_REUSEADDR" : "") +
         (b.reuse_port ? " SO_REUSEPORT" : "") + ": " + (error == 0 ? "bound" : std::strerror(error));
}

/// Binds as `b` says; with `listen_too` also listens. The socket (>= 0), or
/// -errno of the step that failed.
inline int bind_ipv6(const Ipv6Bind& b, std::uint16_t port, bool listen_too = false) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int on = 1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
      (b.reuse_address && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      (b.reuse_port && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
      ::inet_pton(AF_INET6, b.address, &addr.sin6_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listen_too && ::listen(fd, 4) != 0)) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

/// The error of each bind of kIpv6Binds at `port` (0 for one that
/// succeeded; its socket is closed again at once).
struct Ipv6BindErrors {
  int of[std::size(kIpv6Binds)] = {};
};

inline Ipv6BindErrors try_ipv6_binds(std::uint16_t port) {
  Ipv6BindErrors errors;
  for (std::size_t i = 0; i < std::size(kIpv6Binds); ++i) {
    const int fd = bind_ipv6(kIpv6Binds[i], port);
    errors.of[i] = fd < 0 ? -fd : 0;
    if (fd >= 0) ::close(fd);
  }
  return errors;
}

/// True where the machine has an IPv6 loopback (a socket binds to [::1]).
inline bool has_ipv6_loopback() {
  const int fd = bind_ipv6(kIpv6Binds[0], 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

/// Connects to [::1]:port, its connect bounded by 10 s; 0 when connected,
/// else the error (ECONNREFUSED: nothing listens there).
inline int connect_ipv6_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // A connect that waits for the bound gives EINPROGRESS.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace zevra::server::testing_support
