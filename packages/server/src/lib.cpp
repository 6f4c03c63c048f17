// The server's top level: the application (state, router, page) and the
// service's start-up and shutdown.

#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "zevra/server/app.hpp"
#include "zevra/server/console_log.hpp"
#include "zevra/server/http_server.hpp"
#include "zevra/server/routes.hpp"
#include "zevra/server/run_server.hpp"
#include "zevra/server/session_files.hpp"

namespace zevra::server {

// ---------------------------------------------------------------- application

namespace {

constexpr std::string_view kIndexPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Zevra Dashboard</title>\n"
    "<link rel=\"stylesheet\" href=\"/style.css\">\n"
    "</head>\n"
    "<body>\n"
    "<div id=\"app\"><h1>Zevra Dashboard</h1></div>\n"
    "<script src=\"/app.js\"></script>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

HttpResponse serve_index() {
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", "text/html; charset=utf-8");
  r.body = std::string(kIndexPage);
  return r;
}

App create_app(SessionStore store) { return create_app(std::move(store), HostPolicy::from_env()); }

App create_app(SessionStore store, HostPolicy hosts) {
  App app{AppState::make(std::move(store)), nullptr};
  auto router = std::make_shared<Router>(std::move(hosts));
  for (const RouteEntry& e : route_table()) {
    if (!e.handler) continue;
    router->add(std::string(e.method), std::string(e.path), e.takes,
                [state = app.state, h = e.handler](RouteCall& call) { return h(state, call); });
  }
  router->set_fallback([](RouteCall&) { return serve_index(); });
  app.router = std::move(router);
  return app;
}

// ------------------------------------------------------------ server lifetime

namespace {

// Ctrl+C: the handler only posts a semaphore (async-signal-safe); the serving
// thread waits on it. The previous handler is put back afterwards, so Ctrl+C
// during the service is consumed and the host's own handling resumes.
sem_t g_sigint;

extern "C" void on_sigint(int) {
  int saved = errno;
  ::sem_post(&g_sigint);
  errno = saved;
}

class SigintWait {
 public:
  SigintWait() {
    ::sem_init(&g_sigint, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
  }
  ~SigintWait() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    ::sem_destroy(&g_sigint);
  }
  SigintWait(const SigintWait&) = delete;
  SigintWait& operator=(const SigintWait&) = delete;

  /// Returns on Ctrl+C, or at once when the handler could not be installed.
  void wait() {
    if (!installed_) return;
    while (::sem_wait(&g_sigint) != 0 && errno == EINTR) {
    }
  }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

/// Saves every session after each period, the period counted from the end of
/// the previous save, until stopped. Stopping waits for a save in progress.
class PeriodicSaver {
 public:
  PeriodicSaver(SessionStore store, std::chrono::milliseconds period)
      : thread_([this, store = std::move(store), period] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
            lock.unlock();
            save_sessions(store);
            lock.lock();
          }
        }) {}
  ~PeriodicSaver() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Hook installation for the bound port plugs in here.
void setup_hooks(std::uint16_t) {}

}  // namespace

sdk::Status<std::string> run_server(std::uint16_t port, const RunServerOptions& options) {
  auto log = log_target("zevra_server");
  SigintWait sigint;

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
  // Computed in 32 bits: the search never wraps past the highest port.
  const std::uint32_t start = port;
  const std::uint32_t last = std::min<std::uint32_t>(start + 100, 65535);
  std::uint32_t current = start;
  for (;;) {
    auto outcome = server.bind(static_cast<std::uint16_t>(current));
    if (outcome.status == HttpServer::BindStatus::Bound) break;
    if (outcome.status == HttpServer::BindStatus::Failed)
      return sdk::make_err(fmt::format("Failed to bind to port {}: {}", current, outcome.message));
    std::string notice = fmt::format("Port {} is in use, trying port {}...", current, current + 1);
    print_line(notice);
    log->warn("{}", notice);
    ++current;
    if (current > last) return sdk::make_err(fmt::format("No free port found between {} and {}", start, current));
  }

  auto bound = server.local_port();
  if (!bound) return sdk::make_err(fmt::format("Failed to read the bound address: {}", bound.error()));
  const std::string address = fmt::format("127.0.0.1:{}", *bound);

  setup_hooks(*bound);

  print_line("========================================");
  print_line("  Zevra Dashboard");
  print_line(fmt::format("  http://{}", address));
  print_line("========================================");
  print_line("  Press Ctrl+C to stop");
  print_line("");
  log->info("Zevra server started on http://{}", address);

  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  if (auto started = server.start(threads); !started) return sdk::make_err(started.error());

  sigint.wait();

  // Stop taking work, end the live feeds and let requests in progress finish,
  // so the final save holds everything that was acknowledged.
  server.shutdown(options.drain_timeout);
  saver->stop();
  print_line("");
  print_line("Saving sessions before exit...");
  save_sessions(store);
  print_line("Shutdown complete.");
  return sdk::Unit{};
}

}  // namespace zevra::server
