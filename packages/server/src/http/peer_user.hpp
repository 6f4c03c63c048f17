#pragma once
// Which local user is at the other end of a loopback connection, and which
// users the dashboard server serves.
//
// Every user of the machine can reach a loopback port; the Host and Origin
// checks keep out web pages, not other users' programs. The system knows
// which user owns the socket at the other end of a loopback TCP connection
// (on Linux through the socket diagnostics interface), so the server asks
// once per connection and serves only its own user (the process's effective
// user), root, and the users named in ZEVRA_ALLOWED_USERS.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::server {

/// The user owning the socket at the other end of the connected loopback
/// TCP socket `fd`; nullopt when the system does not tell: that socket is
/// gone or no longer held by any program (closed), `fd` is not connected,
/// or the system has no socket diagnostics.
std::optional<uid_t> loopback_peer_user(int fd);

/// Whether loopback_peer_user can work here: asks about the listening
/// socket `fd` itself, which must come back as this process's.
bool peer_user_lookup_works(int listening_fd);

/// The users whose connections the server serves.
class PeerUsers {
 public:
  struct Parsed {
    std::vector<uid_t> ids;
    std::vector<std::string> unknown;  // names that resolve to no user
  };
  /// The items of a comma-separated list ("alice, 1001"): a number is a user
  /// id, anything else a user name, looked up now; blank items and the
  /// spaces around items are ignored.
  static Parsed parse_list(std::string_view comma_separated);
  /// The same from ZEVRA_ALLOWED_USERS (unset: none).
  static Parsed from_env();

  /// The server's own user (effective), root, and `extra`.
  explicit PeerUsers(std::vector<uid_t> extra = {});
  bool allows(uid_t uid) const;

 private:
  std::vector<uid_t> allowed_;
};

}  // namespace zevra::server
