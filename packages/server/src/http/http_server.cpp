// The one translation unit that speaks HTTP and WebSocket on the wire.

#include "http/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "http/header_text.hpp"
#include "session/broadcast_wait.hpp"
#include "routes/stream.hpp"
#include "ws/ws_feed.hpp"

namespace zevra::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using detail::iequals;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kWsMessageLimit = 67108864;  // 64 MiB

template <class Fields>
HttpRequest to_request(const http::request_header<Fields>& h, std::string body) {
  HttpRequest r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  r.version = h.version();
  for (const auto& f : h) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  r.body = std::move(body);
  return r;
}

template <class Message>
void copy_headers(const HttpResponse& from, Message& to) {
  for (const auto& [k, v] : from.headers) to.insert(k, v);
}

}  // namespace

struct HttpServer::Impl {
  struct Connection;

  Impl(std::shared_ptr<const Router> r, Options o) : router(std::move(r)), options(o) {}

  std::shared_ptr<const Router> router;
  Options options;

  mutable std::mutex mutex;
  std::condition_variable drained;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool stopping = false;
  bool stopped = false;

  // Declared after the registry: destroying the context destroys the
  // connections, which leave the registry on their way out.
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
    drained.notify_all();
  }

  net::awaitable<void> accept_loop();
};

/// One accepted connection: HTTP requests with keep-alive, then possibly one
/// event stream or one WebSocket session. Everything runs on its strand.
struct HttpServer::Impl::Connection : std::enable_shared_from_this<Connection> {
  enum class Phase { Reading, Busy, Streaming, WebSocket };

  Connection(Impl& srv, std::uint64_t id_, tcp::socket socket)
      : server(srv), id(id_), executor(socket.get_executor()), stream(std::move(socket)), wake(executor) {}
  ~Connection() { server.forget(id); }

  Impl& server;
  std::uint64_t id;
  net::any_io_executor executor;
  beast::tcp_stream stream;
  net::steady_timer wake;  // keep-alive clock of a stream; cancelled to stop one
  websocket::stream<beast::tcp_stream>* ws = nullptr;
  Phase phase = Phase::Reading;
  bool stop_requested = false;

  tcp::socket& socket() { return ws ? beast::get_lowest_layer(*ws).socket() : stream.socket(); }

  /// On the strand: end the connection as soon as it is not in the middle
  /// of answering a request.
  void request_stop() {
    stop_requested = true;
    wake.cancel();
    if (phase == Phase::Reading || phase == Phase::WebSocket) {
      beast::error_code ec;
      socket().shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  /// On the strand: end the connection now.
  void force_close() {
    stop_requested = true;
    wake.cancel();
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  }

  net::awaitable<void> run() {
    auto self = shared_from_this();
    try {
      co_await serve_requests();
    } catch (const std::exception& e) {
      spdlog::debug("connection ended: {}", e.what());
    } catch (...) {
    }
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    socket().close(ec);
  }

  /// A request whose body is over the limit: the body is not read, and the
  /// route decides (a JSON body route refuses with 413 after its earlier
  /// checks; other routes and the page answer as usual). The connection then
  /// closes, after reading and dropping what the client still sends for a
  /// moment, so that the close does not reset the connection before the
  /// client has read the answer.
  net::awaitable<void> answer_oversized(const http::request_header<>& header) {
    HttpRequest req = to_request(header, {});
    req.body_too_large = true;
    HttpResponse res = server.router->handle(req);
    if (res.websocket || res.event_stream)
      res = server.router->refuse(req, text_reply(413, "Failed to buffer the request body: length limit exceeded"));
    co_await write_plain(res, header.version(), false);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    char scratch[16384];
    for (;;) {
      auto [rec, rn] = co_await stream.async_read_some(net::buffer(scratch), kTuple);
      if (rec) break;
    }
  }

  net::awaitable<void> write_plain(const HttpResponse& res, unsigned version, bool keep_alive) {
    if (res.omit_body) {
      http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
      copy_headers(res, out);
      out.content_length(res.body.size());
      out.keep_alive(keep_alive);
      co_await http::async_write(stream, out, net::use_awaitable);
    } else {
      http::response<http::string_body> out{static_cast<http::status>(res.status), version};
      copy_headers(res, out);
      out.body() = res.body;
      out.prepare_payload();
      out.keep_alive(keep_alive);
      co_await http::async_write(stream, out, net::use_awaitable);
    }
  }

  net::awaitable<void> serve_requests() {
    beast::flat_buffer buffer;
    for (;;) {
      phase = Phase::Reading;
      if (stop_requested) co_return;
      http::request_parser<http::string_body> parser;
      parser.body_limit(server.options.body_limit);

      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      if (ec == http::error::body_limit) {
        phase = Phase::Busy;
        co_await answer_oversized(parser.get().base());
        co_return;
      }
      if (ec) {
        if (ec.category() == beast::error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
            ec != http::error::partial_message) {
          phase = Phase::Busy;
          http::response<http::string_body> bad{http::status::bad_request, 11};
          bad.body() = "Bad Request";
          bad.prepare_payload();
          bad.keep_alive(false);
          co_await http::async_write(stream, bad, kTuple);
        }
        co_return;
      }
      phase = Phase::Busy;
      if (const auto expect = parser.get()[http::field::expect]; iequals(expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        co_await http::async_write(stream, cont, net::use_awaitable);
      }
      if (!parser.is_done()) {
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (bec == http::error::body_limit) {
          co_await answer_oversized(parser.get().base());
          co_return;
        }
        if (bec) co_return;
      }

      http::request<http::string_body> msg = parser.release();
      const bool keep_alive = msg.keep_alive();
      HttpRequest req = to_request(msg.base(), std::move(msg.body()));
      HttpResponse res = server.router->handle(req);

      if (res.websocket && !res.omit_body) {
        co_await run_websocket(msg, res);
        co_return;
      }
      if (res.event_stream && !res.omit_body) {
        co_await run_event_stream(res, msg.version());
        co_return;
      }
      const bool keep = keep_alive && !stop_requested;
      co_await write_plain(res, msg.version(), keep);
      if (!keep) co_return;
    }
  }

  net::awaitable<void> run_event_stream(const HttpResponse& res, unsigned version) {
    http::response<http::empty_body> head{static_cast<http::status>(res.status), version};
    copy_headers(res, head);
    head.keep_alive(false);
    if (version >= 11) head.chunked(true);
    http::response_serializer<http::empty_body> sr{head};
    co_await http::async_write_header(stream, sr, net::use_awaitable);
    phase = Phase::Streaming;

    const bool chunked = version >= 11;
    auto send = [&](std::string_view text) -> net::awaitable<bool> {
      beast::error_code ec;
      if (chunked) std::tie(ec, std::ignore) = co_await net::async_write(stream, http::make_chunk(net::buffer(text)), kTuple);
      else std::tie(ec, std::ignore) = co_await net::async_write(stream, net::buffer(text), kTuple);
      co_return !ec;
    };

    auto& rx = res.event_stream->receiver();
    for (;;) {
      wake.expires_after(server.options.keep_alive_interval);
      if (stop_requested) break;
      auto which = co_await (async_recv(rx) || wake.async_wait(kTuple));
      std::string text;
      if (which.index() == 0) {
        auto step = SseStream::step_for(std::get<0>(which));
        if (step.kind == SseStream::Step::Kind::End) break;
        if (step.kind == SseStream::Step::Kind::Skip) continue;
        text = std::move(step.text);
      } else {
        if (stop_requested) break;
        text = std::string(SseStream::kKeepAlive);
      }
      if (!co_await send(text)) co_return;
    }
    if (chunked) co_await net::async_write(stream, http::make_chunk_last(), kTuple);
  }

  net::awaitable<void> run_websocket(http::request<http::string_body>& req, const HttpResponse& res) {
    websocket::stream<beast::tcp_stream> socket_ws(std::move(stream));
    ws = &socket_ws;
    phase = Phase::WebSocket;
    struct Reset {
      Connection* c;
      ~Reset() { c->ws = nullptr; }
    } reset{this};

    std::vector<std::pair<std::string, std::string>> extra = res.headers;
    socket_ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& r) {
      r.erase(http::field::server);
      for (const auto& [k, v] : extra) r.insert(k, v);
    }));
    socket_ws.read_message_max(kWsMessageLimit);
    auto [aec] = co_await socket_ws.async_accept(req, kTuple);
    if (aec || stop_requested) co_return;

    std::shared_ptr<WsConnection> conn = res.websocket;
    socket_ws.control_callback([this, conn](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close && conn->live()) {
        beast::error_code ec;
        socket().shutdown(tcp::socket::shutdown_both, ec);
      }
    });

    auto send_all = [&](const WsConnection::Step& step) -> net::awaitable<bool> {
      for (const auto& f : step.frames) {
        socket_ws.text(true);
        auto [wec, wn] = co_await socket_ws.async_write(net::buffer(f), kTuple);
        if (wec && step.end_if_unsent) co_return false;
      }
      co_return true;
    };

    beast::flat_buffer buf;
    // The connection's answer to the frame just read into `buf`.
    auto step_for_frame = [&] {
      WsConnection::Step step =
          socket_ws.got_text() ? conn->on_text(beast::buffers_to_string(buf.data())) : conn->on_other_frame();
      buf.consume(buf.size());
      return step;
    };

    // Waiting for the subscription.
    while (!conn->live()) {
      if (stop_requested) co_return;
      auto [rec, rn] = co_await socket_ws.async_read(buf, kTuple);
      if (rec) co_return;
      WsConnection::Step step = step_for_frame();
      co_await send_all(step);
      if (step.end) co_return;
    }

    // Live: the client's frames and the feed side by side; whichever ends
    // first wakes the other.
    bool feed_done = false;
    auto reader = [&]() -> net::awaitable<void> {
      for (;;) {
        auto [rec, rn] = co_await socket_ws.async_read(buf, kTuple);
        if (rec) break;
        if (step_for_frame().end || feed_done) break;
      }
      feed_done = true;
      wake.cancel();
    };
    auto feeder = [&]() -> net::awaitable<void> {
      auto& rx = conn->receiver();
      for (;;) {
        wake.expires_at(net::steady_timer::time_point::max());
        if (stop_requested || feed_done) break;
        auto which = co_await (async_recv(rx) || wake.async_wait(kTuple));
        if (which.index() == 1) break;
        auto step = conn->on_feed(std::get<0>(which));
        if (!co_await send_all(step)) break;
        if (step.end) break;
      }
      feed_done = true;
      beast::error_code ec;
      socket().shutdown(tcp::socket::shutdown_both, ec);
    };
    co_await (reader() && feeder());
  }
};

net::awaitable<void> HttpServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ioc), kTuple);
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors and the like: wait a moment rather than spin.
      net::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Replies go out as soon as they are written, not held back for the
    // acknowledgement of the previous segment.
    beast::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(mutex);
      if (stopping) continue;  // the socket closes as it goes out of scope
      conn = std::make_shared<Connection>(*this, next_id++, std::move(socket));
      connections.emplace(conn->id, conn);
    }
    net::co_spawn(conn->executor, conn->run(), net::detached);
  }
}

HttpServer::HttpServer(std::shared_ptr<const Router> router) : HttpServer(std::move(router), Options{}) {}

HttpServer::HttpServer(std::shared_ptr<const Router> router, Options options)
    : impl_(std::make_shared<Impl>(std::move(router), options)) {}

HttpServer::~HttpServer() { shutdown(std::chrono::milliseconds(0)); }

HttpServer::BindOutcome HttpServer::bind(std::uint16_t port) {
  auto& acc = impl_->acceptor;
  beast::error_code ec;
  if (acc.is_open()) acc.close(ec);
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  auto fail = [&](beast::error_code e) {
    beast::error_code ignored;
    acc.close(ignored);
    return BindOutcome{e == net::error::address_in_use ? BindStatus::AddressInUse : BindStatus::Failed, e.message()};
  };
  if (acc.open(ep.protocol(), ec); ec) return fail(ec);
  if (acc.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
  if (acc.bind(ep, ec); ec) return fail(ec);
  if (acc.listen(net::socket_base::max_listen_connections, ec); ec) return fail(ec);
  return BindOutcome{BindStatus::Bound, {}};
}

sdk::Result<std::uint16_t> HttpServer::local_port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return sdk::make_err(ec.message());
  return ep.port();
}

sdk::Status<std::string> HttpServer::start(unsigned threads) {
  auto& im = *impl_;
  im.work.emplace(im.ioc.get_executor());
  net::co_spawn(im.ioc, im.accept_loop(), net::detached);
  try {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) im.threads.emplace_back([&im] { im.ioc.run(); });
  } catch (const std::exception& e) {
    shutdown(std::chrono::milliseconds(0));
    return sdk::make_err(std::string("cannot start worker threads: ") + e.what());
  }
  return sdk::Unit{};
}

void HttpServer::shutdown(std::chrono::milliseconds grace) {
  auto& im = *impl_;
  {
    std::lock_guard lock(im.mutex);
    if (im.stopped) return;
    im.stopping = true;
  }
  net::post(im.ioc, [&im] {
    beast::error_code ec;
    im.acceptor.close(ec);
  });

  auto each_connection = [&](void (Impl::Connection::*what)()) {
    std::vector<std::shared_ptr<Impl::Connection>> live;
    {
      std::lock_guard lock(im.mutex);
      for (auto& [id, w] : im.connections)
        if (auto c = w.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) net::post(c->executor, [c, what] { ((*c).*what)(); });
  };
  auto wait_drained = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(im.mutex);
    return im.drained.wait_for(lock, d, [&] { return im.connections.empty(); });
  };

  if (!im.threads.empty()) {
    each_connection(&Impl::Connection::request_stop);
    if (!wait_drained(grace)) {
      each_connection(&Impl::Connection::force_close);
      wait_drained(std::chrono::milliseconds(1000));
    }
  }
  im.work.reset();
  im.ioc.stop();
  for (auto& t : im.threads)
    if (t.joinable()) t.join();
  im.threads.clear();
  std::lock_guard lock(im.mutex);
  im.stopped = true;
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace zevra::server
