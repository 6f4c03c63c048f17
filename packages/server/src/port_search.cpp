/*
 * Tries ports one after another, counting up from the start, and binds the given server to the
 * first one that binds. Each busy port is reported through the notice callback. Any other bind
 * failure stops the search at once.
 */
#include "port_search.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zevra::server {

sdk::Status<std::string> bind_first_free_port(HttpServer& server, std::uint16_t start_port,
                                              const std::function<void(const std::string&)>& notice) {
  if (start_port == 0) {
    // The system picks the port: there is nothing to search.
    auto outcome = server.bind(0);
    if (outcome.status == HttpServer::BindStatus::Bound) return sdk::Unit{};
    if (outcome.status == HttpServer::BindStatus::AddressInUse)
      return sdk::make_err(std::string("No free port found: every port the system picked was in use"));
    return sdk::make_err(fmt::format("Failed to bind to port 0: {}", outcome.message));
  }
  // Computed in 32 bits: the search never wraps past the highest port.
  const std::uint32_t start = start_port;
  // From 8080 the search covers 8080 to 8180, which is 101 ports; from 65500 it stops at 65535.
  const std::uint32_t last = std::min<std::uint32_t>(start + 100, 65535);
  for (std::uint32_t current = start;; ++current) {
    // After 8180 fails, current is 8181, so the error names 8080 and 8181. Because the counter is
    // 32 bits, reaching 65536 ends the loop instead of wrapping to port 0.
    if (current > last) return sdk::make_err(fmt::format("No free port found between {} and {}", start, current));
    auto outcome = server.bind(static_cast<std::uint16_t>(current));
    if (outcome.status == HttpServer::BindStatus::Bound) return sdk::Unit{};
    if (outcome.status == HttpServer::BindStatus::Failed)
      return sdk::make_err(fmt::format("Failed to bind to port {}: {}", current, outcome.message));
    notice(fmt::format("Port {} is in use, trying port {}...", current, current + 1));
  }
}

}  // namespace zevra::server
