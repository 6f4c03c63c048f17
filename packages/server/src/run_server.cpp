// The service's start-up and shutdown.

#include "zevra/server/run_server.hpp"

#include <algorithm>
#include <string>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "app.hpp"
#include "hooks/hooks.hpp"
#include "http/http_server.hpp"
#include "port_search.hpp"
#include "session/periodic_saver.hpp"
#include "session/session_files.hpp"
#include "support/console_log.hpp"
#include "support/home_dir.hpp"
#include "support/home_lock.hpp"
#include "support/stop_signal_wait.hpp"

namespace zevra::server {

namespace {

// Removes the port file when the server ends, however it ends: its claim is
// filled in as soon as the start has written the file.
class PortFileRemoval {
 public:
  PortFileRemoval() = default;
  ~PortFileRemoval() { release(); }
  PortFileRemoval(const PortFileRemoval&) = delete;
  PortFileRemoval& operator=(const PortFileRemoval&) = delete;

  hooks::PortFileClaim& claim() noexcept { return claim_; }
  void release() noexcept {
    hooks::release_port_file(claim_);
    claim_ = {};
  }

 private:
  hooks::PortFileClaim claim_;
};

// The service from the home lock to the final save; every file it holds is
// let go when it returns.
sdk::Status<std::string> serve_until_stopped(std::uint16_t port, const RunServerOptions& options,
                                             StopSignalWait& stop_signal) {
  if (auto refusal = dirs::refusal_for_home_of_another_user()) return sdk::make_err(std::move(*refusal));
  // The home's files belong to one server at a time: nothing is read or
  // written before this start holds them.
  auto home_lock = lock_home();
  if (!home_lock) return sdk::make_err(std::move(home_lock.error()));

  auto log = log_target("zevra_server");
  // A notice goes to the console and to the log alike.
  auto notice = [&](const std::string& text) {
    print_line(text);
    log->warn("{}", text);
  };

  SessionStore store = new_store();
  if (std::uint64_t loaded = load_sessions(store); loaded > 0)
    print_line(fmt::format("Loaded {} historical sessions", loaded));

  App app = create_app(store);

  std::optional<PeriodicSaver> saver;
  try {
    saver.emplace(store, options.save_period);
  } catch (const std::exception& e) {
    return sdk::make_err(fmt::format("Failed to start the periodic save: {}", e.what()));
  }

  HttpServer server(app.router);
  auto searched = bind_first_free_port(server, port, notice);
  if (!searched) return sdk::make_err(searched.error());

  // Other users of the machine reach the loopback port too: only this user,
  // root and the users named in ZEVRA_ALLOWED_USERS are served.
  PeerUsers::Parsed allowed_users = PeerUsers::from_env();
  for (const std::string& name : allowed_users.unknown)
    notice(fmt::format("ZEVRA_ALLOWED_USERS: no user named \"{}\"; it is ignored", name));
  if (!server.serve_only(PeerUsers(std::move(allowed_users.ids))))
    notice("This system does not tell which user a connection comes from: connections of every local user are served");

  auto bound = server.local_port();
  if (!bound) return sdk::make_err(fmt::format("Failed to read the bound address: {}", bound.error()));
  const std::string address = fmt::format("127.0.0.1:{}", *bound);
  home_lock->record_port(*bound);

  PortFileRemoval port_file;
  setup_hooks(*bound, port_file.claim());

  print_line("========================================");
  print_line("  Zevra Dashboard");
  print_line(fmt::format("  http://{}", address));
  print_line("========================================");
  print_line("  Press Ctrl+C to stop");
  print_line("");
  log->info("Zevra server started on http://{}", address);

  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  if (auto started = server.start(threads); !started) return sdk::make_err(started.error());

  stop_signal.wait();

  // Stop taking work, end the live feeds and let requests in progress finish,
  // so the final save holds everything that was acknowledged.
  server.shutdown(options.drain_timeout);
  // From now on the hooks find no server of this home.
  port_file.release();
  home_lock->clear_address();
  saver->stop();
  print_line("");
  print_line("Saving sessions before exit...");
  const SaveCounts saved = save_sessions_counted(store, session_dir());
  if (saved.failed > 0)
    print_line(fmt::format("{} {} could not be saved", saved.failed, saved.failed == 1 ? "session" : "sessions"));
  print_line("Shutdown complete.");
  return sdk::Unit{};
}

}  // namespace

sdk::Status<std::string> run_server(std::uint16_t port, const RunServerOptions& options) {
  // Caught from the start, so that a stop signal that comes while the server
  // starts stops it once it serves; passed on (a SIGTERM or SIGHUP raised
  // again) only when everything the service held has been let go.
  StopSignalWait stop_signal;
  return serve_until_stopped(port, options, stop_signal);
}

}  // namespace zevra::server
