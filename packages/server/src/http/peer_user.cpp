#include "http/peer_user.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "http/header_text.hpp"

namespace zevra::server {

namespace {

/// One end of a TCP connection as the diagnostics interface names it:
/// addresses and ports in network order.
struct Endpoint {
  int family = 0;
  std::uint32_t address[4] = {0, 0, 0, 0};
  std::uint16_t port = 0;
};

/// An IPv6 address that carries an IPv4 one (::ffff:a.b.c.d) is taken as
/// that IPv4 address: an IPv6 socket connected to 127.0.0.1 goes through
/// the IPv4 tables, and the system reports it with the mapped addresses.
Endpoint plain(Endpoint e) {
  if (e.family == AF_INET6 && e.address[0] == 0 && e.address[1] == 0 && e.address[2] == htonl(0xffff)) {
    e.family = AF_INET;
    e.address[0] = e.address[3];
    e.address[1] = e.address[2] = e.address[3] = 0;
  }
  return e;
}

std::optional<Endpoint> endpoint_of(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    e.family = AF_INET;
    std::memcpy(e.address, &in.sin_addr, sizeof in.sin_addr);
    e.port = in.sin_port;
    return e;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    e.family = AF_INET6;
    std::memcpy(e.address, &in6.sin6_addr, sizeof in6.sin6_addr);
    e.port = in6.sin6_port;
    return plain(e);
  }
  return std::nullopt;
}

/// One end of the socket the system reported, as endpoint_of gives it.
Endpoint reported_end(int family, const __be32* address, __be16 port) {
  Endpoint e;
  e.family = family;
  std::memcpy(e.address, address, family == AF_INET ? 4 : sizeof e.address);
  e.port = port;
  return plain(e);
}

/// A socket to the system's socket diagnostics.
class DiagSocket {
 public:
  DiagSocket() = default;
  ~DiagSocket() { drop(); }
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;

  /// Asks about the one TCP socket whose own end is `self` and whose other
  /// end is `other` (for a listening socket, `other` is all zeros); nullopt
  /// when there is none such, or when the question cannot be asked.
  std::optional<inet_diag_msg> ask(const Endpoint& self, const Endpoint& other) {
    if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return std::nullopt;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = ++seq_;
    ask.request.sdiag_family = static_cast<__u8>(self.family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = self.port;
    ask.request.id.idiag_dport = other.port;
    std::memcpy(ask.request.id.idiag_src, self.address, sizeof self.address);
    std::memcpy(ask.request.id.idiag_dst, other.address, sizeof other.address);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask)) {
      drop();
      return std::nullopt;
    }
    // The system answers as the request is sent, so the answer is waiting:
    // the facts of the socket, or an error (no such socket).
    for (;;) {
      alignas(nlmsghdr) char reply[8192];
      const ssize_t n = ::recv(fd_, reply, sizeof reply, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 1) continue;
      }
      const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
      if (n <= 0 || !NLMSG_OK(h, static_cast<unsigned>(n))) {
        // No answer in time, or a broken one: a later answer must not be
        // taken for that of a later question.
        drop();
        return std::nullopt;
      }
      if (h->nlmsg_seq != seq_) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
      inet_diag_msg msg;
      std::memcpy(&msg, NLMSG_DATA(h), sizeof msg);
      return msg;
    }
  }

 private:
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

/// Each connection thread's own: a question and its answer never
/// interleave with another thread's, and the socket closes with the thread.
thread_local DiagSocket connection_diag;

bool same_end(const Endpoint& a, const Endpoint& b) {
  const std::size_t words = a.family == AF_INET ? 1 : 4;
  return a.family == b.family && a.port == b.port && std::equal(a.address, a.address + words, b.address);
}

std::optional<Endpoint> local_end(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return endpoint_of(ss);
}

std::optional<uid_t> parse_id(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 stands for "no user" in the system's calls.
  if (value >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<uid_t> user_named(const std::string& name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  for (;;) {
    const int err = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || result == nullptr) return std::nullopt;
    return entry.pw_uid;
  }
}

}  // namespace

std::optional<uid_t> loopback_peer_user(int fd) {
  sockaddr_storage there{};
  socklen_t len = sizeof there;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&there), &len) != 0) return std::nullopt;
  const auto self = local_end(fd);
  const auto other = endpoint_of(there);
  if (!self || !other || self->family != other->family) return std::nullopt;
  // The socket at the other end has that end as its own.
  const auto facts = connection_diag.ask(*other, *self);
  if (!facts) return std::nullopt;
  // A socket its program has closed (it may linger in TIME_WAIT, or as an
  // orphan while it finishes) has no inode, and the owner reported for it
  // is no one's (root, for TIME_WAIT). When the socket asked about is gone,
  // the system may answer with a listening socket on its port instead: only
  // the socket with both ends as asked counts. An IPv6 client socket
  // connected to an IPv4 address comes back as IPv6, with both ends mapped.
  if (facts->idiag_inode == 0 ||
      !same_end(*other, reported_end(facts->idiag_family, facts->id.idiag_src, facts->id.idiag_sport)) ||
      !same_end(*self, reported_end(facts->idiag_family, facts->id.idiag_dst, facts->id.idiag_dport)))
    return std::nullopt;
  return static_cast<uid_t>(facts->idiag_uid);
}

bool peer_user_lookup_works(int listening_fd) {
  const auto self = local_end(listening_fd);
  struct stat st{};
  if (!self || ::fstat(listening_fd, &st) != 0) return false;
  Endpoint nowhere;
  nowhere.family = self->family;
  // A socket of its own: nothing is left open in the thread that starts
  // the server.
  DiagSocket diag;
  const auto facts = diag.ask(*self, nowhere);
  return facts && facts->idiag_state == TCP_LISTEN && facts->idiag_inode == st.st_ino &&
         facts->idiag_uid == ::geteuid();
}

PeerUsers::Parsed PeerUsers::parse_list(std::string_view list) {
  Parsed out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = detail::trim(list.substr(0, comma));
    if (!item.empty()) {
      const bool numeric = std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
      const auto uid = numeric ? parse_id(item) : user_named(std::string(item));
      if (uid) out.ids.push_back(*uid);
      else out.unknown.emplace_back(item);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

PeerUsers::Parsed PeerUsers::from_env() {
  const char* v = std::getenv("ZEVRA_ALLOWED_USERS");
  return v ? parse_list(v) : Parsed{};
}

PeerUsers::PeerUsers(std::vector<uid_t> extra) : allowed_(std::move(extra)) {
  allowed_.push_back(::geteuid());
  allowed_.push_back(0);
}

bool PeerUsers::allows(uid_t uid) const { return std::find(allowed_.begin(), allowed_.end(), uid) != allowed_.end(); }

}  // namespace zevra::server
