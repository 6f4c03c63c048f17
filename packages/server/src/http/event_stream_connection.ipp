// Part of http_server.cpp: an open-ended event-stream answer.
//
// The writer waits on one wake-up signal, poked by the stream when it has
// something, by the keep-alive timer and by a stop request. Whatever woke it,
// it asks the stream first, so an item the stream has handed out is always
// written: a keep-alive that falls due together with an event never costs
// the event.

namespace zevra::server {

net::awaitable<void> HttpServer::Impl::Connection::run_event_stream(const HttpResponse& res, unsigned version) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), version};
  copy_headers(res, head);
  head.keep_alive(false);
  if (version >= 11) head.chunked(true);
  http::response_serializer<http::empty_body> sr{head};
  stream.expires_never();
  // A peer that stops reading closes the stream after the write bound
  // rather than hold its connection for ever.
  BoundedWrites writes = bounded_writes();
  co_await http::async_write_header(writes, sr, net::use_awaitable);
  phase = Phase::Streaming;

  const bool chunked = version >= 11;
  auto send = [&](std::string_view text) -> net::awaitable<bool> {
    beast::error_code ec;
    if (chunked) std::tie(ec, std::ignore) = co_await net::async_write(writes, http::make_chunk(net::buffer(text)), kTuple);
    else std::tie(ec, std::ignore) = co_await net::async_write(writes, net::buffer(text), kTuple);
    co_return !ec;
  };

  EventStream& source = *res.event_stream;
  auto signal = std::make_shared<WakeSignal>(executor, 1);
  wake = signal;
  const auto interval = source.keep_alive_interval();
  // Restarting the clock cancels the wait in progress, which then pokes nothing.
  auto restart_clock = [&] {
    keep_alive.expires_after(interval);
    keep_alive.async_wait([signal](beast::error_code ec) {
      if (!ec) signal->try_send(beast::error_code{});
    });
  };
  restart_clock();
  for (;;) {
    if (stop_requested) break;
    EventStream::Item item = source.next();
    if (item.kind == EventStream::Item::Kind::End) break;
    std::string_view text;
    if (item.kind == EventStream::Item::Kind::Text) {
      text = item.text;
    } else if (keep_alive.expiry() <= net::steady_timer::clock_type::now()) {
      text = source.keep_alive_text();
    } else {
      source.notify([signal] { signal->try_send(beast::error_code{}); });
      co_await signal->async_receive(kTuple);
      continue;
    }
    if (!co_await send(text)) co_return;
    restart_clock();
  }
  keep_alive.cancel();
  if (chunked) co_await net::async_write(writes, http::make_chunk_last(), kTuple);
}

}  // namespace zevra::server
