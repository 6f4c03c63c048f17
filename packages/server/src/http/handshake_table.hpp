#pragma once
// What the system's TCP table says of a listening port's handshakes.

#include <cstdint>

namespace zevra::server {

/// Whether a handshake to the IPv4 loopback `port` is under way: a SYN
/// answered whose connection has not yet completed into the listen queue
/// (state SYN_RECV in /proc/net/tcp). False when the table cannot be read.
bool handshake_under_way(std::uint16_t port);

}  // namespace zevra::server
