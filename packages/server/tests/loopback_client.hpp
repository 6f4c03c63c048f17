#pragma once
// A blocking TCP connection to a test server on 127.0.0.1, with a receive
// timeout so that no test can hang on a silent server, and what tests send
// and read on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zevra::server::testing_support {

/// A socket connected to 127.0.0.1:port whose reads time out after 5 s, or
/// -1 when the connection fails (the socket is closed then). With `mapped`
/// the socket is of the IPv6 family and reaches 127.0.0.1 through
/// ::ffff:127.0.0.1, as some clients' sockets do (-1 too when the system has
/// no IPv6).
inline int connect_loopback(std::uint16_t port, int receive_buffer = 0, bool mapped = false) {
  const int fd = ::socket(mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Set before connecting, a small receive buffer also keeps the window the
  // peer may fill small.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = htons(port);
  addr6.sin6_addr.s6_addr[10] = addr6.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&addr6.sin6_addr.s6_addr[12], &addr.sin_addr, 4);
  const int connected = mapped ? ::connect(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6)
                               : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Reads from `fd` into `buffer` until `needle` is in it (true) or the peer
/// closes or the read times out (false).
inline bool read_until(int fd, std::string& buffer, std::string_view needle) {
  while (buffer.find(needle) == std::string::npos) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

/// A masked client frame (RFC 6455) with `payload`, or only its header when
/// `declared` gives a length whose payload is never sent.
inline std::string ws_frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                            std::optional<std::uint64_t> declared = std::nullopt) {
  const std::uint64_t len = declared.value_or(payload.size());
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (len < 126) {
    f.push_back(static_cast<char>(0x80 | len));
  } else if (len < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    for (int i = 1; i >= 0; --i) f.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(key, 4);
  if (declared) return f;
  const std::size_t head = f.size();
  f.append(payload);
  // Eight bytes at a time: frames of many megabytes are masked in a blink
  // even in the unoptimised checked build.
  char* p = f.data() + head;
  const std::size_t n = payload.size();
  std::uint64_t wide_key;
  const char key8[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  std::memcpy(&wide_key, key8, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= wide_key;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 4]);
  return f;
}

}  // namespace zevra::server::testing_support
