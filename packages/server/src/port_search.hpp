#pragma once
// The start-up's port search: the first free port of 127.0.0.1 from the
// given one.

#include <cstdint>
#include <functional>
#include <string>

#include "zevra/sdk/result.hpp"
#include "http/http_server.hpp"

namespace zevra::server {

/// Binds `server` to the first free port from `start` up to `start` + 100,
/// never past 65535. Each port in use (see HttpServer::bind) gives `notice`
/// the line "Port {} is in use, trying port {}...". Fails with "No free port
/// found between {} and {}" (the start port and the last port tried plus
/// one) or, for any other bind failure, "Failed to bind to port {}: {}"
/// without trying further. With `start` 0 the system picks the port and
/// nothing is searched: when its picks are all in use (see HttpServer::bind),
/// it fails with "No free port found: every port the system picked was in
/// use".
sdk::Status<std::string> bind_first_free_port(HttpServer& server, std::uint16_t start,
                                              const std::function<void(const std::string&)>& notice);

}  // namespace zevra::server
