// Hook events per second through POST /api/v1/ingest/event with keep-alive,
// over 100 sessions, with the server's threads pinned to one CPU; next to a
// bare Beast responder on the same CPU in the same run, and the latency at a
// fixed rate of 1,000 events/s. Then the same posts each on a new
// connection (as a hook that does not keep its connection sends them), and
// the dashboard page (GET /) with keep-alive, for the ratio of the two
// routes. The server serves only this process's user, as it does when run
// (a lookup of the user at the other end of each new connection).
//
//   ingest_bench [--seconds S] [--connections C] [--server-cpu N] [--rate R]
//
// The server runs in this process: its worker thread is created while the
// process's CPU mask is {N} (as `taskset -c N` would do for a server
// process), and the load threads afterwards on the other CPUs. Each load
// connection keeps one request in flight. The requests are the 25 hook
// payloads of a real coding session (tests' session_basic_fixture.hpp),
// wrapped as the hook script wraps them, spread over 100 session ids.
// At the end the store's event counters must add up to the number of
// accepted posts ("none lost").

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zevra/sdk/json.hpp"
#include "app.hpp"
#include "http/http_server.hpp"
#include "session/store.hpp"
#include "../packages/server/tests/session_basic_fixture.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 100;

struct Options {
  double seconds = 5.0;
  int connections = 32;
  int server_cpu = 0;
  double rate = 1000.0;
  long direct = 0;  // > 0: only this many posts straight through the router (for profiling)
  bool plugins = true;  // --plugins 0: the live configuration enables none (to see ingestion's own cost)
};

// --- CPU masks --------------------------------------------------------------

void pin_this_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

/// Every CPU of the process but `cpu` (all of them when that leaves none).
void avoid_cpu(const cpu_set_t& all, int cpu) {
  cpu_set_t set = all;
  CPU_CLR(cpu, &set);
  if (CPU_COUNT(&set) == 0) set = all;
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// --- requests ---------------------------------------------------------------

/// The raw HTTP requests: each fixture payload for each session id.
std::vector<std::string> build_requests() {
  std::vector<zevra::sdk::Json> payloads;
  std::string_view rest = zevra::server::test_fixtures::kSessionBasicJsonl;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) payloads.push_back(*zevra::sdk::parse_json(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string> requests;
  for (int s = 0; s < kSessions; ++s) {
    char id[32];
    std::snprintf(id, sizeof id, "bench-%03d", s);
    for (zevra::sdk::Json payload : payloads) {
      payload["session_id"] = id;
      const std::string hook = payload["hook_event_name"].get<std::string>();
      zevra::sdk::Json flags = zevra::sdk::Json::object();
      if (hook == "SessionStart") flags = {{"startsSession", true}, {"clearsNotification", true}};
      if (hook == "Stop" || hook == "SessionEnd") flags = {{"stopsSession", true}};
      zevra::sdk::Json env = {{"agentClass", "claude-code"},
                              {"sessionId", id},
                              {"agentId", "root"},
                              {"hookName", hook},
                              {"toolName", payload.value("tool_name", "")},
                              {"cwd", "/home/dev/src/acme-web"},
                              {"timestamp", 0},
                              {"flags", flags},
                              {"payload", payload}};
      const std::string body = zevra::sdk::to_json_text(env);
      requests.push_back("POST /api/v1/ingest/event HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nUser-Agent: Zevra-Observe/0.3.0\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
    }
  }
  return requests;
}

// --- the bare responder -----------------------------------------------------

/// Reads each request whole and answers a fixed JSON body, on one thread.
class BareResponder {
 public:
  BareResponder() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void start() {
    net::co_spawn(ioc_, accept_loop(), net::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void stop() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t served() const { return served_.load(); }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(net::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      net::co_spawn(ioc_, serve(std::move(socket)), net::detached);
    }
  }
  net::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(socket, buffer, req, net::use_awaitable);
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"hookName":"PostToolUse","ingested":true,"sessionId":"bench","status":"ok"})";
        res.prepare_payload();
        res.keep_alive(req.keep_alive());
        co_await http::async_write(socket, res, net::use_awaitable);
        served_.fetch_add(1, std::memory_order_relaxed);
      }
    } catch (const std::exception&) {
    }
  }

  net::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<std::uint64_t> served_{0};
};

// --- load -------------------------------------------------------------------

struct LoadResult {
  std::uint64_t ok = 0;
  std::uint64_t failed = 0;
  double seconds = 0;
  std::vector<std::uint32_t> latency_us;  // fixed-rate runs only
};

/// `request` with "Connection: close" added to its header.
std::string closing(const std::string& request) {
  std::string r = request;
  r.insert(r.find("\r\n") + 2, "Connection: close\r\n");
  return r;
}

/// Requests one at a time, each on a new connection that the client resets
/// once it has its answer (so that no port is held in TIME_WAIT).
void drive_new_connections(std::uint16_t port, const std::vector<std::string>& requests, std::size_t first,
                           Clock::time_point end, LoadResult& out) {
  net::io_context ioc;
  std::size_t next = first;
  while (Clock::now() < end) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) {
      ++out.failed;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    net::write(socket, net::buffer(requests[next]), ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(socket, buffer, res, ec);
    if (!ec && res.result_int() == 200) ++out.ok;
    else ++out.failed;
    socket.set_option(net::socket_base::linger(true, 0), ec);
    socket.close(ec);
    next = (next + 1) % requests.size();
  }
}

/// One keep-alive connection sending requests one at a time. With a period,
/// request k is due at start + k * period and its latency counts from then.
void drive_connection(std::uint16_t port, const std::vector<std::string>& requests, std::size_t first,
                      std::size_t stride, Clock::time_point start, Clock::time_point end,
                      std::chrono::nanoseconds period, LoadResult& out) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) {
    ++out.failed;
    return;
  }
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  std::size_t next = first;
  for (std::uint64_t k = 0;; ++k) {
    Clock::time_point due = Clock::now();
    if (period.count() > 0) {
      due = start + period * k;
      if (due >= end) break;
      // Sleep to just before the due time, then spin: a late wake-up of
      // this thread would otherwise count as server latency.
      std::this_thread::sleep_until(due - std::chrono::microseconds(300));
      while (Clock::now() < due) {
      }
    } else if (due >= end) {
      break;
    }
    net::write(socket, net::buffer(requests[next]), ec);
    if (ec) break;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    if (ec) break;
    if (res.result_int() == 200) {
      ++out.ok;
    } else {
      ++out.failed;
    }
    if (period.count() > 0) {
      out.latency_us.push_back(static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due).count()));
    }
    next = (next + stride) % requests.size();
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

LoadResult run_load(std::uint16_t port, const std::vector<std::string>& requests, int connections, double seconds,
                    double rate, bool new_connections = false) {
  std::vector<LoadResult> parts(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::chrono::nanoseconds period =
      rate > 0 ? std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * connections / rate))
               : std::chrono::nanoseconds(0);
  for (int c = 0; c < connections; ++c) {
    // Connection c starts on session c's first payload and walks the
    // sessions in order, so each session's hooks come in their real order
    // whenever the connection count divides the session count.
    const std::size_t first = static_cast<std::size_t>(c % kSessions) * (requests.size() / kSessions);
    if (new_connections)
      threads.emplace_back(drive_new_connections, port, std::cref(requests), first, end,
                           std::ref(parts[static_cast<std::size_t>(c)]));
    else
      threads.emplace_back(drive_connection, port, std::cref(requests), first, 1, start, end, period,
                           std::ref(parts[static_cast<std::size_t>(c)]));
  }
  for (auto& t : threads) t.join();
  LoadResult total;
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& p : parts) {
    total.ok += p.ok;
    total.failed += p.failed;
    total.latency_us.insert(total.latency_us.end(), p.latency_us.begin(), p.latency_us.end());
  }
  std::sort(total.latency_us.begin(), total.latency_us.end());
  return total;
}

double percentile_ms(const std::vector<std::uint32_t>& sorted_us, double p) {
  if (sorted_us.empty()) return 0;
  const std::size_t i = std::min(sorted_us.size() - 1, static_cast<std::size_t>(p * (sorted_us.size() - 1) + 0.5));
  return sorted_us[i] / 1000.0;
}

std::uint64_t stored_event_count(const zevra::server::SessionStore& store) {
  std::uint64_t total = 0;
  auto sessions = store.read();
  for (const auto& [id, s] : *sessions) total += s.event_count;
  return total;
}

void disable_plugins(const zevra::server::App& app) {
  auto config = app.state.harness_config.write();
  config->observers.clear();
  config->detectors.clear();
  config->strategies.clear();
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--seconds") o.seconds = std::atof(v);
    else if (k == "--connections") o.connections = std::max(1, std::atoi(v));
    else if (k == "--server-cpu") o.server_cpu = std::atoi(v);
    else if (k == "--rate") o.rate = std::atof(v);
    else if (k == "--direct") o.direct = std::atol(v);
    else if (k == "--plugins") o.plugins = std::atoi(v) != 0;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  const std::vector<std::string> requests = build_requests();
  std::printf("requests: %zu distinct (25 hooks x %d sessions), %d connections, %.1f s per run, server on CPU %d\n",
              requests.size(), kSessions, opt.connections, opt.seconds, opt.server_cpu);

  if (opt.direct > 0) {
    // No network: the handler path alone, for a profiler.
    zevra::server::App app = zevra::server::create_app(zevra::server::new_store(), zevra::server::HostPolicy{});
    if (!opt.plugins) disable_plugins(app);
    const auto t0 = Clock::now();
    for (long i = 0; i < opt.direct; ++i) {
      const std::string& raw = requests[static_cast<std::size_t>(i) % requests.size()];
      zevra::server::HttpRequest req;
      req.method = "POST";
      req.target = "/api/v1/ingest/event";
      req.headers = {{"host", "127.0.0.1"}, {"content-type", "application/json"}};
      req.body = raw.substr(raw.find("\r\n\r\n") + 4);
      if (app.router->handle(req).status != 200) return 1;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("direct: %ld posts in %.3f s: %.1f us each\n", opt.direct, secs, 1e6 * secs / opt.direct);
    return 0;
  }

  // Server threads inherit the mask of the thread that starts them.
  pin_this_thread(opt.server_cpu);
  zevra::server::App app = zevra::server::create_app(zevra::server::new_store(), zevra::server::HostPolicy{});
  if (!opt.plugins) disable_plugins(app);
  zevra::server::HttpServer server(app.router);
  if (server.bind(0).status != zevra::server::HttpServer::BindStatus::Bound) {
    std::fprintf(stderr, "could not start the dashboard server\n");
    return 1;
  }
  const bool peer_check = server.serve_only(zevra::server::PeerUsers{});
  std::printf("user of each connection looked up: %s\n", peer_check ? "yes" : "no (the system does not tell)");
  if (!server.start(1).ok()) {
    std::fprintf(stderr, "could not start the dashboard server\n");
    return 1;
  }
  BareResponder bare;
  bare.start();
  avoid_cpu(all, opt.server_cpu);
  const std::uint16_t port = server.local_port().value();

  // Warm-up: every session exists and holds a full observation list.
  run_load(port, requests, opt.connections, 1.0, 0);

  const std::uint64_t before = stored_event_count(app.state.session_store);
  const LoadResult dash = run_load(port, requests, opt.connections, opt.seconds, 0);
  const std::uint64_t after = stored_event_count(app.state.session_store);
  const LoadResult yard = run_load(bare.port(), requests, opt.connections, opt.seconds, 0);
  const LoadResult dash_rate = run_load(port, requests, 4, opt.seconds, opt.rate);
  const LoadResult bare_rate = run_load(bare.port(), requests, 4, opt.seconds, opt.rate);
  const std::uint64_t final_count = stored_event_count(app.state.session_store);

  std::vector<std::string> one_shot;
  for (const auto& r : requests) one_shot.push_back(closing(r));
  const std::uint64_t before_new = stored_event_count(app.state.session_store);
  const LoadResult dash_new = run_load(port, one_shot, opt.connections, opt.seconds, 0, true);
  const std::uint64_t after_new = stored_event_count(app.state.session_store);
  const LoadResult bare_new = run_load(bare.port(), one_shot, opt.connections, opt.seconds, 0, true);
  const std::vector<std::string> page = {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
  const LoadResult dash_page = run_load(port, page, opt.connections, opt.seconds, 0);
  const LoadResult dash_page_new = run_load(port, {closing(page[0])}, opt.connections, opt.seconds, 0, true);

  const double dash_eps = dash.ok / dash.seconds;
  const double bare_eps = yard.ok / yard.seconds;
  std::printf("dashboard ingest: %10.0f events/s  (%llu ok, %llu failed)\n", dash_eps,
              static_cast<unsigned long long>(dash.ok), static_cast<unsigned long long>(dash.failed));
  std::printf("bare responder:   %10.0f requests/s (%llu ok, %llu failed)\n", bare_eps,
              static_cast<unsigned long long>(yard.ok), static_cast<unsigned long long>(yard.failed));
  std::printf("ratio:            %10.2f\n", dash_eps / bare_eps);
  std::printf("at %.0f/s: dashboard p50 %.3f ms p99 %.3f ms max %.3f ms (%zu samples); bare p50 %.3f ms p99 %.3f ms\n",
              opt.rate, percentile_ms(dash_rate.latency_us, 0.50), percentile_ms(dash_rate.latency_us, 0.99),
              percentile_ms(dash_rate.latency_us, 1.0), dash_rate.latency_us.size(),
              percentile_ms(bare_rate.latency_us, 0.50), percentile_ms(bare_rate.latency_us, 0.99));
  const double new_eps = dash_new.ok / dash_new.seconds;
  const double bare_new_eps = bare_new.ok / bare_new.seconds;
  const double page_rps = dash_page.ok / dash_page.seconds;
  std::printf("new connections: dashboard ingest %10.0f events/s (%llu failed), bare responder %10.0f requests/s; "
              "ratio %.2f\n",
              new_eps, static_cast<unsigned long long>(dash_new.failed), bare_new_eps, new_eps / bare_new_eps);
  const double page_new_rps = dash_page_new.ok / dash_page_new.seconds;
  std::printf("page GET /:       %10.0f requests/s kept alive, %10.0f on new connections (%llu failed)\n", page_rps,
              page_new_rps, static_cast<unsigned long long>(dash_page.failed + dash_page_new.failed));
  std::printf("ingest / page:    %10.2f kept alive, %.2f on new connections\n", dash_eps / page_rps,
              new_eps / page_new_rps);
  const bool none_lost =
      after - before == dash.ok && final_count - after == dash_rate.ok && after_new - before_new == dash_new.ok;
  std::printf("stored events: %llu during the throughput run for %llu accepted posts; %s\n",
              static_cast<unsigned long long>(after - before), static_cast<unsigned long long>(dash.ok),
              none_lost ? "none lost" : "MISMATCH");

  bare.stop();
  server.shutdown(std::chrono::milliseconds(1000));
  return none_lost ? 0 : 1;
}
