// Part of http_server.cpp: an upgraded WebSocket connection.
//
// Frames of at most 16 MiB, messages of at most 64 MiB; a message being
// received counts against the server's receive budget, and the buffer gives
// its room back after a large one. Before the subscription the client may
// stay silent at most the WebSocket idle timeout; a live feed is never cut
// while the client takes its frames, and a frame the client takes none of
// for the write timeout closes the connection.

namespace zevra::server {

namespace {

constexpr std::uint64_t kWsMessageLimit = 67108864;  // 64 MiB
constexpr std::uint64_t kWsFrameLimit = 16777216;    // 16 MiB
constexpr std::size_t kWsKeptCapacity = 65536;       // read buffer room kept between messages

}  // namespace

net::awaitable<void> HttpServer::Impl::Connection::run_websocket(http::request<http::string_body>& req,
                                                                 const HttpResponse& res) {
  WsStream socket_ws(std::move(stream), options.write_timeout, write_stall);
  ws = &socket_ws;
  phase = Phase::WebSocket;
  struct Reset {
    Connection* c;
    ~Reset() { c->ws = nullptr; }
  } reset{this};
  auto& lowest = beast::get_lowest_layer(socket_ws);

  std::vector<std::pair<std::string, std::string>> extra = res.headers;
  socket_ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& r) {
    for (const auto& [k, v] : extra) r.insert(k, v);
    add_frame_guard(r);
  }));
  socket_ws.next_layer().filter_server_field(true);
  lowest.expires_never();
  auto [aec] = co_await socket_ws.async_accept(req, kTuple);
  socket_ws.next_layer().filter_server_field(false);
  if (aec || stop_requested) co_return;

  std::shared_ptr<WebSocketSession> session = res.websocket;
  socket_ws.control_callback([this, session](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close && session->live()) {
      beast::error_code ec;
      socket().shutdown(tcp::socket::shutdown_both, ec);
    }
  });
  auto signal = std::make_shared<WakeSignal>(executor, 1);
  wake = signal;

  auto send_all = [&](const WebSocketSession::Step& step) -> net::awaitable<bool> {
    for (const auto& f : step.frames) {
      socket_ws.text(true);
      auto [wec, wn] = co_await socket_ws.async_write(net::buffer(f), kTuple);
      if (wec && step.end_if_unsent) co_return false;
    }
    co_return true;
  };

  beast::flat_buffer buf;
  Impl::BudgetHold hold(server.receiving);
  // One whole message into `buf`. The frame limit is kept by lowering the
  // message limit before each read to what this message may still grow by
  // in one frame: the WebSocket layer checks it against every frame header.
  auto read_message = [&](bool bounded_silence) -> net::awaitable<beast::error_code> {
    std::uint64_t got = 0;
    do {
      if (bounded_silence) socket_ws.next_layer().read_deadline(Clock::now() + options.websocket_idle_timeout);
      socket_ws.read_message_max(std::min(kWsMessageLimit, got + kWsFrameLimit));
      auto [rec, rn] = co_await socket_ws.async_read_some(buf, kReadChunk, kTuple);
      if (rec) co_return rec;
      got += rn;
      if (!hold.grow_to(buf.capacity())) {
        received_large = true;
        co_return beast::error_code(net::error::no_buffer_space);
      }
    } while (!socket_ws.is_message_done());
    socket_ws.next_layer().read_without_deadline();
    co_return beast::error_code{};
  };
  // The session's answer to the message just read into `buf`.
  auto step_for_message = [&] {
    WebSocketSession::Step step =
        socket_ws.got_text()
            ? session->on_text(std::string_view(static_cast<const char*>(buf.data().data()), buf.size()))
            : session->on_other_frame();
    const bool large = buf.size() >= kLargeMessage;
    buf.consume(buf.size());
    if (buf.capacity() > kWsKeptCapacity) buf.shrink_to_fit();
    hold.release();
    hold.grow_to(buf.capacity());
    if (large) give_back_memory();
    return step;
  };

  // Waiting for the subscription.
  while (!session->live()) {
    if (stop_requested) co_return;
    if (co_await read_message(true)) co_return;
    WebSocketSession::Step step = step_for_message();
    co_await send_all(step);
    if (step.end) co_return;
  }

  // Live: the client's frames and the feed side by side; whichever ends
  // first wakes the other.
  bool feed_done = false;
  auto reader = [&]() -> net::awaitable<void> {
    for (;;) {
      if (co_await read_message(false)) break;
      if (step_for_message().end || feed_done) break;
    }
    feed_done = true;
    poke();
  };
  auto feeder = [&]() -> net::awaitable<void> {
    for (;;) {
      if (stop_requested || feed_done) break;
      std::optional<WebSocketSession::Step> step = session->next_feed_item();
      if (!step) {
        session->notify_feed([signal] { signal->try_send(beast::error_code{}); });
        co_await signal->async_receive(kTuple);
        continue;
      }
      if (!co_await send_all(*step)) break;
      if (step->end) break;
    }
    feed_done = true;
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
  };
  co_await (reader() && feeder());
}

}  // namespace zevra::server
