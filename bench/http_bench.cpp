// Round trips per second of GET /api/v1/health over one keep-alive
// connection: the dashboard server next to a bare Beast responder that
// answers a fixed JSON body, both on loopback.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app.hpp"
#include "http/http_server.hpp"
#include "session/store.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

/// Runs `state` round trips of GET /api/v1/health against 127.0.0.1:port.
void drive(benchmark::State& state, std::uint16_t port) {
  // The client has its own io_context and one connection for all iterations. HTTP version 11 with
  // keep-alive lets every round trip reuse it.
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  // Turns off Nagle's algorithm so each small request goes out at once instead of waiting behind
  // the previous one's acknowledgement.
  stream.socket().set_option(tcp::no_delay(true));
  http::request<http::empty_body> req{http::verb::get, "/api/v1/health", 11};
  req.set(http::field::host, "127.0.0.1");
  req.keep_alive(true);
  // The buffer lives across iterations because a read may leave bytes past the current response in
  // it.
  beast::flat_buffer buffer;
  for (auto _ : state) {
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result_int() != 200) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(res.body().data());
  }
  state.SetItemsProcessed(state.iterations());
  beast::error_code ec;
  // Ending the connection makes the peer's next read fail. The bare responder relies on that to
  // leave its loop.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

void BM_DashboardServerHealth(benchmark::State& state) {
  // A fresh empty store. The health route is the only one driven.
  zevra::server::App app = zevra::server::create_app(zevra::server::new_store(), zevra::server::HostPolicy{});
  zevra::server::HttpServer server(app.router);
  // Binding to port 0 lets the system choose a free port, which local_port() reports afterwards.
  if (server.bind(0).status != zevra::server::HttpServer::BindStatus::Bound) {
    state.SkipWithError("bind failed");
    return;
  }
  if (!server.start(2).ok()) {
    state.SkipWithError("start failed");
    return;
  }
  drive(state, server.local_port().value());
  // Waits up to one second for the server to stop.
  server.shutdown(std::chrono::milliseconds(1000));
}

/// A one-connection synchronous Beast responder with a fixed reply.
void BM_BareBeastHealth(benchmark::State& state) {
  net::io_context ioc;
  // Port 0 again. The chosen port is read back from the acceptor on the next line.
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  // Accepts exactly one connection and answers requests until a read or write fails.
  std::thread responder([&] {
    tcp::socket socket(ioc);
    acceptor.accept(socket);
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request<http::string_body> req;
      // The error_code overloads report the client's shutdown without throwing, which ends the
      // loop.
      http::read(socket, buffer, req, ec);
      if (ec) break;
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"status":"ok"})";
      res.prepare_payload();
      // Mirrors the request's keep-alive, so the connection stays open as long as the client asks.
      res.keep_alive(req.keep_alive());
      http::write(socket, res, ec);
      if (ec) break;
    }
  });
  // The join returns only after drive has shut the socket down. If that shutdown were dropped, the
  // join would block.
  drive(state, port);
  responder.join();
}

}  // namespace

// Real time is used because the serving happens on other threads. Each benchmark runs for at least
// one second.
BENCHMARK(BM_DashboardServerHealth)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareBeastHealth)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
