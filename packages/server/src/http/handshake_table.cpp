/*
 * Scans the kernel's IPv4 TCP table for a row in state 03 (SYN_RECV) whose local address ends in
 * the given port.
 */
#include "http/handshake_table.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zevra::server {

bool handshake_under_way(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  // The table writes ports as four upper-case hex digits: port 3000 becomes ":0BB8", matched as
  // the suffix of local_address. An unreadable table gives no lines, so the result is false.
  const std::string local = fmt::format(":{:04X}", port);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...": 0100007F:0BB8 00000000:0000 03
    std::istringstream fields(line);
    std::string slot, here, there, state;
    if (!(fields >> slot >> here >> there >> state)) continue;
    if (state == "03" && here.size() > local.size() && here.compare(here.size() - local.size(), local.size(), local) == 0)
      return true;
  }
  return false;
}

}  // namespace zevra::server
