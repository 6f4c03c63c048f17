#pragma once
// The whole life of the dashboard service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "zevra/sdk/result.hpp"

namespace zevra::server {

struct RunServerOptions {
  /// Worker threads of the service (0: one per hardware thread).
  unsigned threads = 0;
  /// Time between the end of one periodic save and the start of the next.
  std::chrono::milliseconds save_period{30000};
  /// How long the shutdown waits for requests in progress.
  std::chrono::milliseconds drain_timeout{5000};
};

/// Takes the home lock (one server per home: when another live server holds
/// it, the start reads and writes nothing and fails with "A Zevra server is
/// already running for this home at http://127.0.0.1:{port}"), loads the
/// saved sessions, builds the application, starts the periodic save, binds
/// the first free port of 127.0.0.1 from `port` up to `port` + 100 (never
/// past 65535), installs the hooks for it, prints the banner and serves until
/// Ctrl+C, SIGTERM or SIGHUP. Then it stops accepting, ends the live feeds,
/// lets requests in progress finish, removes the port file, saves every
/// session and returns; a second signal meanwhile changes nothing. The
/// handlers in place before the call are restored after it. Ctrl+C is
/// consumed; a SIGTERM or SIGHUP is then raised again, so it ends the process
/// or runs the handler the caller had installed (one the process ignored is
/// left alone and does not stop the service). A fatal error ("No free port found between {} and {}",
/// "Failed to bind to port {}: {}", ...) comes back as its text, without a
/// final save; the port file goes and the lock is let go in every case.
sdk::Status<std::string> run_server(std::uint16_t port, const RunServerOptions& options = {});

}  // namespace zevra::server
