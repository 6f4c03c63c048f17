// Liveness, status and readiness. Uptime counts from the first health or
// status request of the process, not from the server's start.

#include <atomic>
#include <chrono>
#include <mutex>

#include "routes/route_table.hpp"
#include "zevra/sdk/version.hpp"

namespace zevra::server {

namespace health {

namespace {

std::atomic<std::uint64_t> g_request_count{0};

/// Whole seconds since the first call (0 on the call that sets the origin).
std::uint64_t uptime_secs() {
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

HttpResponse get(const AppState&, RouteCall&) {
  g_request_count.fetch_add(1);
  const std::uint64_t up = uptime_secs();
  return json_reply(sdk::Json{{"requests", g_request_count.load()}, {"status", "ok"}, {"uptime_secs", up}});
}

HttpResponse status(const AppState&, RouteCall&) {
  const std::uint64_t up = uptime_secs();
  return json_reply(sdk::Json{{"requests", g_request_count.load()}, {"uptime_secs", up}, {"version", sdk::kVersion}});
}

HttpResponse readiness(const AppState&, RouteCall&) {
  return json_reply(sdk::Json{{"ready", true}, {"store", "in_memory"}, {"version", sdk::kVersion}});
}

}  // namespace health

std::vector<GroupRoute> health_routes() {
  return {
      {"GET", "/api/v1/health", health::get},
      {"GET", "/api/v1/status", health::status},
      {"GET", "/api/v1/health/readiness", health::readiness},
  };
}

}  // namespace zevra::server
