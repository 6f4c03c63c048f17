// Part of http_server.cpp: plain HTTP requests with keep-alive.
//
// Bounds on what a peer can hold: the read buffer never grows past the
// header limit plus one read, nor the head kept for the parser past three
// times the header limit (cookies are read past and count against nothing, a
// target over the limit is cut: see request_head.hpp); a head still over
// the limit gets 431, unless it is a browser's check of a service worker's
// script, and one over three times it gets 431 before it is read whole; the
// header must arrive whole within the header timeout; a body may pause at
// most the body timeout, must keep up the minimum average rate once its grace has passed, and counts against the
// server's receive budget; a keep-alive connection waits at most the idle
// timeout for its next request. Once a request is complete nothing cuts its
// answer short but a peer that takes none of it for the write timeout (or,
// when the connection cap is reached, for half a second); the next
// request is read only once the answer is out, so a client that
// pipelines requests and reads nothing holds one answer at most. The body of
// an answer counts against the server's send budget until it is written
// whole; a large one that does not fit is refused with 503.

namespace zevra::server {

namespace {

/// A fault in what the peer sent (as opposed to a closed or reset socket).
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == beast::error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

/// What makes a request header unusable whatever its route: the Host field
/// names what the request is for and the Origin field who sends it, so each
/// must be unambiguous. Null when there is nothing wrong.
const char* header_fault(const http::request_header<>& h) {
  const auto hosts = h.count(http::field::host);
  if (hosts == 0) return "Missing Host header";
  if (hosts > 1) return "More than one Host header";
  if (h.count(http::field::origin) > 1) return "More than one Origin header";
  return nullptr;
}

}  // namespace

/// Writes `res`; its body is moved into the message, not copied.
net::awaitable<void> HttpServer::Impl::Connection::write_plain(HttpResponse& res, unsigned version,
                                                               bool keep_alive_wanted) {
  stream.expires_never();
  if (res.omit_body) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
    copy_headers(res, out);
    out.content_length(res.body.size());
    out.keep_alive(keep_alive_wanted);
    res.body = std::string();  // not sent, so not held while the peer is slow
    BoundedWrites writes = bounded_writes();
    co_await http::async_write(writes, out, net::use_awaitable);
  } else {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    copy_headers(res, out);
    out.body() = std::move(res.body);
    out.prepare_payload();
    out.keep_alive(keep_alive_wanted);
    BoundedWrites writes = bounded_writes();
    co_await http::async_write(writes, out, net::use_awaitable);
  }
}

net::awaitable<void> HttpServer::Impl::Connection::answer_bad_request() {
  co_await answer_without_parsing(400, "Bad Request");
}

/// A request refused before its head could be parsed: no route, no Host or
/// Origin to check; the connection closes after the answer.
net::awaitable<void> HttpServer::Impl::Connection::answer_without_parsing(unsigned status, std::string text) {
  stream.expires_never();
  http::response<http::string_body> bad{static_cast<http::status>(status), 11};
  bad.set(http::field::content_type, "text/plain; charset=utf-8");
  bad.body() = std::move(text);
  add_frame_guard(bad);
  bad.prepare_payload();
  bad.keep_alive(false);
  BoundedWrites writes = bounded_writes();
  co_await http::async_write(writes, bad, kTuple);
}

HttpRequest HttpServer::Impl::Connection::request_of(const http::request_header<>& header, std::string body) const {
  HttpRequest req = to_request(header, std::move(body), local_port);
  req.target_too_long = head.target_too_long();
  return req;
}

/// Takes the share of the send budget that the body of `res` needs into
/// `hold`; a large answer that does not fit is replaced by the 503 refusal.
void HttpServer::Impl::Connection::admit_answer(const HttpRequest& req, HttpResponse& res,
                                                Impl::BudgetHold& hold) {
  const std::size_t bytes = res.omit_body ? 0 : res.body.size();
  if (hold.grow_to(bytes, bytes < options.small_answer)) return;
  res = server.router->refuse(
      req, json_reply(sdk::Json{{"error", "The server is busy sending other large answers; try again later"}}, 503));
  hold.grow_to(res.body.size(), true);
}

/// Writes `res`, then closes the connection after dropping what the client
/// still sends for a moment, so that the close does not reset the connection
/// before the client has read the answer.
net::awaitable<void> HttpServer::Impl::Connection::write_then_close(HttpResponse& res, unsigned version) {
  co_await write_plain(res, version, false);
  co_await linger_then_close();
}

/// Ends the sending side, then drops what the client still sends for a
/// moment, so that the close does not reset the connection before the
/// client has read what was written.
net::awaitable<void> HttpServer::Impl::Connection::linger_then_close() {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  char scratch[16384];
  for (;;) {
    auto [rec, rn] = co_await stream.async_read_some(net::buffer(scratch), kTuple);
    if (rec) break;
  }
}

/// Refuses the request with `status` and `text` (after the Host/Origin
/// checks) and closes the connection.
net::awaitable<void> HttpServer::Impl::Connection::answer_and_close(const http::request_header<>& header,
                                                                    unsigned status, std::string text) {
  HttpResponse res = server.router->refuse(request_of(header), text_reply(status, std::move(text)));
  co_await write_then_close(res, header.version());
}

/// A request whose body is over the limit: the body is not read, and the
/// route decides (a JSON body route refuses with 413 after its earlier
/// checks; other routes and the page answer as usual). The connection then
/// closes.
net::awaitable<void> HttpServer::Impl::Connection::answer_oversized(const http::request_header<>& header) {
  HttpRequest req = request_of(header);
  req.body_too_large = true;
  HttpResponse res = server.router->handle(req);
  if (res.websocket || res.event_stream)
    res = server.router->refuse(req, text_reply(413, "Failed to buffer the request body: length limit exceeded"));
  Impl::BudgetHold answer_hold(server.sending);
  admit_answer(req, res, answer_hold);
  co_await write_then_close(res, header.version());
}

/// When the body read about to start must have ended: after the longest
/// pause, and once the grace from `start` has passed, when the average rate
/// of `received` bytes since `start` would fall under the floor.
auto HttpServer::Impl::Connection::body_deadline(Clock::time_point start, std::uint64_t received) const
    -> Clock::time_point {
  const auto pause_bound = Clock::now() + options.body_timeout;
  if (options.body_min_rate == 0) return pause_bound;
  const std::chrono::microseconds earned(received * 1000000 / options.body_min_rate);
  return std::min(pause_bound, start + std::max<Clock::duration>(options.body_rate_grace, earned));
}

net::awaitable<void> HttpServer::Impl::Connection::serve_requests() {
  // Room for a whole header and one read; a peer that needs more (an endless
  // chunk extension or trailer section) is refused.
  beast::flat_buffer buffer(options.header_limit + kReadChunk);
  // Every read of a request goes through the watch: only a connection that
  // waits for its peer may be cut off.
  WatchedReads reader = watched_reads();
  bool first = true;
  for (;;) {
    waiting_since = Clock::now().time_since_epoch().count();
    phase = Phase::Reading;
    http::request_parser<http::string_body> parser;
    parser.body_limit(options.body_limit);

    // The wait for the request's first byte: bounded by the header timeout
    // on a new connection, by the idle timeout between requests.
    if (buffer.size() == 0) {
      // At a stop, a connection idle between requests ends; a new one waits
      // a moment for its first request, which its client sent on connecting.
      if (stop_requested && !first && unread_bytes(stream.socket()) == 0) co_return;
      stream.expires_after(!first           ? options.idle_timeout
                           : stop_requested ? std::min(options.header_timeout, kFirstRequestAtStop)
                                            : options.header_timeout);
      between_requests = true;
      auto [ec, n] = co_await reader.async_read_some(buffer.prepare(kReadChunk), kTuple);
      between_requests = false;
      if (ec) co_return;
      // A stop that came as the request began reads it to its end.
      if (stop_requested) reads.uncut();
      buffer.commit(n);
      if (!first) stream.expires_after(options.header_timeout);
    } else {
      stream.expires_after(options.header_timeout);
    }
    first = false;
    awaiting_first = false;

    // The head is read through the head reader, which keeps what the
    // parser needs and reads past cookies and an overlong target; what
    // follows it stays in the buffer for the body or the next request.
    head.reset();
    beast::error_code ec;
    for (;;) {
      const auto bytes = buffer.data();
      buffer.consume(head.take(std::string_view(static_cast<const char*>(bytes.data()), bytes.size())));
      if (head.state() != RequestHeadReader::State::Partial) break;
      auto [rec, rn] = co_await reader.async_read_some(buffer.prepare(kReadChunk), kTuple);
      if (rec) co_return;
      buffer.commit(rn);
    }
    const auto fields_too_large = [&] {
      return fmt::format(
          "Request Header Fields Too Large: the request line and header fields other than cookies are over {} bytes",
          options.header_limit);
    };
    if (head.state() == RequestHeadReader::State::FieldsTooLarge) {
      phase = Phase::Busy;
      co_await answer_without_parsing(431, fields_too_large());
      co_return;
    }
    // Whole: only the head's own faults are left to find.
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(head.text().size() + 1, UINT32_MAX)));
    parser.put(net::buffer(head.text()), ec);
    if (ec == http::error::need_more) ec = http::error::bad_line_ending;  // a head that does not end with CRLF CRLF
    if (head.over_limit()) {
      // Only a check of a service worker's script is answered past the
      // limit; any other request is refused, after the Host and Origin
      // checks when its head could be parsed.
      const bool parsed = !ec || ec == http::error::body_limit;
      if (!parsed || !server.router->answers_worker_script(request_of(parser.get().base()))) {
        phase = Phase::Busy;
        if (parsed) co_await answer_and_close(parser.get().base(), 431, fields_too_large());
        else co_await answer_without_parsing(431, fields_too_large());
        co_return;
      }
    }
    if (other_user && (!ec || ec == http::error::body_limit)) {
      // Refused on its header alone: nothing of it reaches a route, its
      // body is never asked for nor read.
      phase = Phase::Busy;
      HttpResponse refused = json_reply(sdk::Json{{"error", kOtherUserRefusal}}, 403);
      co_await write_then_close(refused, parser.get().version());
      co_return;
    }
    if (!ec || ec == http::error::body_limit) {
      if (const char* fault = header_fault(parser.get().base())) {
        phase = Phase::Busy;
        HttpResponse bad = text_reply(400, fault);
        co_await write_then_close(bad, parser.get().version());
        co_return;
      }
    }
    if (ec == http::error::body_limit) {
      phase = Phase::Busy;
      co_await answer_oversized(parser.get().base());
      co_return;
    }
    if (ec) {
      if (is_parse_error(ec)) {
        phase = Phase::Busy;
        co_await answer_bad_request();
      }
      co_return;
    }
    // A body whose last transfer coding is not chunked has no length this
    // server can know: refuse it rather than read the rest as a new request.
    if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
      phase = Phase::Busy;
      co_await answer_and_close(parser.get().base(), 400, "Transfer-Encoding must end with chunked");
      co_return;
    }
    phase = Phase::Receiving;
    if (const auto expect = parser.get()[http::field::expect]; iequals(expect, "100-continue")) {
      // A client that waits to be asked for its body is refused for its Host
      // or Origin before it is asked, so it never sends the body.
      if (auto refused = server.router->check_peer(request_of(parser.get().base()))) {
        phase = Phase::Busy;
        co_await write_then_close(*refused, parser.get().version());
        co_return;
      }
      stream.expires_never();
      http::response<http::empty_body> cont{http::status::continue_, 11};
      BoundedWrites writes = bounded_writes();
      co_await http::async_write(writes, cont, net::use_awaitable);
    }
    const auto body_start = Clock::now();
    std::uint64_t body_received = 0;
    Impl::BudgetHold hold(server.receiving);
    while (!parser.is_done()) {
      stream.expires_at(body_deadline(body_start, body_received));
      auto [bec, bn] = co_await http::async_read_some(reader, buffer, parser, kTuple);
      body_received += bn;
      const bool over_budget = !bec && !hold.grow_to(parser.get().body().size());
      if (bec || over_budget) {
        phase = Phase::Busy;
        // What was received is dropped before the answer, so the budget
        // does not wait for the client to read it.
        received_large = received_large || hold.was_large();
        hold.release();
        parser.get().body() = std::string();
      }
      if (bec == http::error::body_limit) {
        co_await answer_oversized(parser.get().base());
        co_return;
      }
      if (bec) {
        if (is_parse_error(bec)) co_await answer_bad_request();
        co_return;
      }
      if (over_budget) {
        co_await answer_and_close(parser.get().base(), 503,
                                  "Too many request bodies are being received at once; try again later");
        co_return;
      }
    }
    phase = Phase::Busy;
    stream.expires_never();
    if (reads.is_cut()) {
      // Cut off for room after the request had come whole: it is answered,
      // and room is made elsewhere. (At a stop the answer closes.)
      reads.uncut();
      chosen_for_room = false;
    }

    http::request<http::string_body> msg = parser.release();
    const bool keep_alive_wanted = msg.keep_alive();
    const unsigned version = msg.version();
    HttpRequest req = request_of(msg.base(), std::move(msg.body()));
    HttpResponse res = server.router->handle(req);
    req.body = std::string();
    hold.release();
    if (hold.was_large()) give_back_memory();

    if ((res.websocket || res.event_stream) && !res.omit_body) {
      // A live feed holds its connection for long: past the feeds' share
      // of the cap it is refused, so that room stays for plain requests.
      Impl::FeedSlot slot(server);
      if (slot.held()) {
        if (res.websocket) co_await run_websocket(msg, res);
        else co_await run_event_stream(res, version);
        co_return;
      }
      res = server.router->refuse(
          req, json_reply(sdk::Json{{"error", "Too many live feeds are open; try again later"}}, 503));
    }
    const bool keep = keep_alive_wanted && !stop_requested && !server.closing;
    Impl::BudgetHold answer_hold(server.sending);
    admit_answer(req, res, answer_hold);
    co_await write_plain(res, version, keep);
    answer_hold.release();  // the body went with the write
    if (!keep) {
      // A client that meant to keep the connection may have sent its next
      // request already: dropped, not left to reset the answer.
      if (keep_alive_wanted) co_await linger_then_close();
      co_return;
    }
  }
}

}  // namespace zevra::server
