#pragma once
// The dashboard server's blocking entry point.

#include <cstdint>
#include <string>

#include "zevra/sdk/result.hpp"

namespace zevra::server {

/// Starts the dashboard server on the first free port from `port`, serves
/// until Ctrl+C, SIGTERM or SIGHUP, saves the sessions and returns (a SIGTERM
/// or SIGHUP is then raised again, as `run_server` says). A fatal error comes back as
/// its message text. Called with the interpreter lock held by the binding.
sdk::Status<std::string> serve(std::uint16_t port);

}  // namespace zevra::server
