// Part of http_server.cpp: the server's shared state (connection registry,
// caps, receive and send budgets) and the connection object the per-kind
// files fill in.

namespace zevra::server {

/// A number of bytes that all connections together may hold.
class ByteBudget {
 public:
  /// With `lone_share_passes`, one share larger than the whole budget is
  /// given when nothing else is held, rather than never.
  ByteBudget(std::size_t limit, bool lone_share_passes) : limit_(limit), lone_share_passes_(lone_share_passes) {}

  /// Takes `n` bytes; false when that would pass the limit, unless `anyway`.
  bool take(std::size_t n, bool anyway = false) {
    std::size_t used = used_.load();
    do {
      const bool fits = n <= limit_ && used <= limit_ - n;
      if (!anyway && !fits && !(lone_share_passes_ && used == 0)) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  void give(std::size_t n) { used_.fetch_sub(n); }

 private:
  const std::size_t limit_;
  const bool lone_share_passes_;
  std::atomic<std::size_t> used_{0};
};

struct HttpServer::Impl {
  struct Connection;

  Impl(std::shared_ptr<const Router> r, Options o)
      : router(std::move(r)), options(o), receiving(options.receive_budget, false),
        sending(options.send_budget, true) {}

  std::shared_ptr<const Router> router;
  Options options;
  /// Set: only these users' connections are served (fixed before start).
  std::optional<PeerUsers> peer_users;

  mutable std::mutex mutex;
  std::condition_variable drained;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool stopping = false;
  bool stopped = false;
  /// The accept loop has returned: no connection is taken in any more.
  bool accepting_ended = false;
  /// Set when a stop begins: answers from then on close their connection.
  std::atomic<bool> closing{false};
  std::atomic<std::size_t> cap{0};
  std::atomic<std::size_t> feed_cap{0};
  std::atomic<std::size_t> feeds_open{0};
  /// Request bodies and WebSocket messages being received.
  ByteBudget receiving;
  /// Answer bodies handed to their connections and not yet written whole.
  ByteBudget sending;

  // Declared after the registry: destroying the context destroys the
  // connections, which leave the registry on their way out.
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  /// Bound to [::1] at the listener's port and never listening, while the
  /// listener is open: no other program can serve there (see bind).
  tcp::socket ipv6_loopback_hold{ioc};
  std::vector<std::thread> threads;

  /// Opens the listener on 127.0.0.1:port, with its hold of [::1]; on
  /// failure neither is kept, except that with `refused` a port whose [::1]
  /// is taken stays bound there (not listening) and the listener is new.
  BindOutcome open_listener(std::uint16_t port, std::vector<tcp::acceptor>* refused);
  /// Binds the hold to [::1]:port; no error, and no hold, where the machine
  /// has no IPv6 loopback.
  beast::error_code hold_ipv6_loopback(std::uint16_t port);
  /// Closes the listener and its hold.
  void close_listener() {
    beast::error_code ignored;
    acceptor.close(ignored);
    ipv6_loopback_hold.close(ignored);
  }

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
    drained.notify_all();
  }

  /// The connection cap: as configured, or what the descriptor limit leaves.
  std::size_t compute_cap() const;
  /// The share of `connections` that live feeds may hold.
  std::size_t compute_feed_cap(std::size_t connections) const {
    if (options.max_feeds > 0) return options.max_feeds;
    return std::max<std::size_t>(1, connections / 2);
  }
  bool at_cap() const {
    std::lock_guard lock(mutex);
    return connections.size() >= cap.load();
  }

  /// The connections chosen to make room, while they may still be open.
  std::vector<std::weak_ptr<Connection>> making_room;
  /// For each connection waiting in the listen queue, closes one that has
  /// waited longest for (the rest of) a request, failing that one whose
  /// peer takes nothing of what is written; false when there is none such
  /// and none is on its way out. Only the listener calls it.
  bool make_room();
  /// Connections waiting in the listen queue (at least 1: one is known to
  /// wait when this is asked).
  std::size_t queued_connections();
  /// The listener's strand: accepting, making room and the stop's last
  /// accepts run on it.
  net::strand<net::io_context::executor_type> accept_strand{ioc.get_executor()};
  /// Registers and starts a new connection (told to stop at once when the
  /// server is stopping).
  void adopt(tcp::socket socket);
  /// On the listener's strand: takes in every connection the listen queue
  /// holds, then closes the listener.
  void stop_accepting();

  /// One live feed's place in the feed share, held while the feed is open.
  class FeedSlot {
   public:
    explicit FeedSlot(Impl& server) : server_(server) {
      std::size_t open = server_.feeds_open.load();
      do {
        if (open >= server_.feed_cap.load()) return;
      } while (!server_.feeds_open.compare_exchange_weak(open, open + 1));
      held_ = true;
    }
    ~FeedSlot() {
      if (held_) server_.feeds_open.fetch_sub(1);
    }
    FeedSlot(const FeedSlot&) = delete;
    FeedSlot& operator=(const FeedSlot&) = delete;
    /// False when the share was full: the feed is refused.
    bool held() const { return held_; }

   private:
    Impl& server_;
    bool held_ = false;
  };

  /// The share of a budget that one message in progress (received or being
  /// sent) holds.
  class BudgetHold {
   public:
    explicit BudgetHold(ByteBudget& budget) : budget_(budget) {}
    ~BudgetHold() { release(); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

    /// Grows the share to `bytes`; false when the budget cannot give it
    /// (unless `anyway`).
    bool grow_to(std::size_t bytes, bool anyway = false) {
      if (bytes <= held_) return true;
      if (!budget_.take(bytes - held_, anyway)) return false;
      held_ = bytes;
      large_ = large_ || held_ >= kLargeMessage;
      return true;
    }
    /// Once held a large share (the memory is worth giving back after use).
    bool was_large() const { return large_; }
    void release() {
      budget_.give(held_);
      held_ = 0;
    }

   private:
    ByteBudget& budget_;
    std::size_t held_ = 0;
    bool large_ = false;
  };

  net::awaitable<void> accept_loop();
};

/// One accepted connection: HTTP requests with keep-alive, then possibly one
/// event stream or one WebSocket session. Everything runs on its strand.
struct HttpServer::Impl::Connection : std::enable_shared_from_this<Connection> {
  /// Reading: waiting for a request or reading its header; Receiving: reading
  /// its body; Busy: answering it. One that waits for its peer to send (more
  /// of) a request may be closed to make room for a new connection, and so
  /// may any whose peer has taken nothing of a write for `kStalledForRoom`;
  /// one whose request is whole in its buffer or being answered never is.
  enum class Phase { Reading, Receiving, Busy, Streaming, WebSocket };
  using Clock = std::chrono::steady_clock;

  Connection(Impl& srv, std::uint64_t id_, tcp::socket socket)
      : server(srv),
        options(srv.options),
        id(id_),
        executor(socket.get_executor()),
        stream(std::move(socket)),
        keep_alive(executor) {
    local_port = local_port_of(stream.socket());
  }
  ~Connection() { server.forget(id); }

  static std::uint16_t local_port_of(const tcp::socket& s) {
    beast::error_code ec;
    const auto ep = s.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  Impl& server;
  const Options& options;
  std::uint64_t id;
  std::uint16_t local_port = 0;  // the port the connection came in on (0: unknown)
  net::any_io_executor executor;
  beast::tcp_stream stream;
  net::steady_timer keep_alive;   // an event stream's keep-alive clock
  std::shared_ptr<WakeSignal> wake;  // wakes a live feed's writer
  WsStream* ws = nullptr;
  // Written on the strand; the listener reads them when it makes room.
  std::atomic<Phase> phase{Phase::Reading};
  std::atomic<Clock::rep> waiting_since{Clock::now().time_since_epoch().count()};
  std::atomic<bool> chosen_for_room{false};
  WriteStall write_stall;
  ReadWatch reads;
  bool stop_requested = false;
  bool between_requests = false;  // waiting for the first byte of a request
  bool awaiting_first = true;     // nothing of a first request has come yet
  bool received_large = false;  // a large body or message came in at some point
  bool other_user = false;      // held by a user the server does not serve
  // The head of the request being read. A browser's check of a service
  // worker's script may have three times the header limit: a target just
  // under it, its URL again as Referer, and as much again of other fields.
  RequestHeadReader head{options.header_limit, 3 * options.header_limit};

  tcp::socket& socket() { return ws ? beast::get_lowest_layer(*ws).socket() : stream.socket(); }

  void poke() {
    if (wake) wake->try_send(beast::error_code{});
  }

  /// How long a stop waits for the first request of a connection it has
  /// taken in: a client sends it right after connecting, so it is on its
  /// way even when nothing of it has come yet.
  static constexpr std::chrono::milliseconds kFirstRequestAtStop{1000};

  /// On the strand: end the connection once it has answered what it has
  /// taken in. One idle between requests ends now; a new one ends unless its
  /// first request begins within kFirstRequestAtStop; a request partly
  /// received is read to its end and answered, the answer closing the
  /// connection; a live feed ends.
  void request_stop() {
    stop_requested = true;
    poke();
    if (phase == Phase::WebSocket) {
      beast::error_code ec;
      socket().shutdown(tcp::socket::shutdown_both, ec);
    } else if (awaiting_first) {
      auto timer = std::make_shared<net::steady_timer>(executor, kFirstRequestAtStop);
      timer->async_wait([self = shared_from_this(), timer](beast::error_code) { self->cut_if_nothing_came(); });
    } else {
      cut_if_nothing_came();
    }
  }

  /// On the strand: cuts the wait for a request of which nothing has come.
  void cut_if_nothing_came() {
    if (between_requests && reads.waiting_for_peer() && unread_bytes(stream.socket()) == 0) cut_reads();
  }

  /// On the strand: the read in progress and every later one fail, unless
  /// the read has already taken bytes.
  void cut_reads() {
    reads.cut();
    beast::error_code ec;
    stream.socket().cancel(ec);
  }

  /// Reads from this connection's stream, watched.
  WatchedReads watched_reads() { return WatchedReads(stream, reads); }

  /// A write the peer has taken nothing of for this long marks a peer that
  /// does not read (the system takes what it can buffer at once): at the cap
  /// such a connection may be closed for a new one.
  static constexpr std::chrono::milliseconds kStalledForRoom{500};

  bool stalled_writing(Clock::time_point now) const { return write_stall.longer_than(kStalledForRoom, now); }

  /// Writes on this connection's stream under its write bound.
  BoundedWrites bounded_writes() { return BoundedWrites(stream, options.write_timeout, write_stall); }

  /// On the strand: close to make room for a new connection, unless more of
  /// the request has arrived meanwhile or the stalled write has moved on.
  /// A read cut here that had already taken the last bytes of the request
  /// lets it be answered (and the connection is no longer chosen).
  void close_for_room() {
    if (reads.waiting_for_peer() && unread_bytes(stream.socket()) == 0) cut_reads();
    else if (stalled_writing(Clock::now())) force_close();
    else chosen_for_room = false;
  }

  /// On the strand: end the connection now.
  void force_close() {
    stop_requested = true;
    poke();
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  }

  net::awaitable<void> run() {
    auto self = shared_from_this();
    if (server.peer_users) {
      // Asked once, before anything is read: a connection whose other end
      // the system no longer knows (its program has closed it) is refused.
      const auto uid = loopback_peer_user(stream.socket().native_handle());
      other_user = !uid || !server.peer_users->allows(*uid);
    }
    try {
      co_await serve_requests();
    } catch (const std::exception& e) {
      spdlog::debug("connection ended: {}", e.what());
    } catch (...) {
    }
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    socket().close(ec);
    if (received_large) give_back_memory();
  }

  // http_connection.ipp
  net::awaitable<void> serve_requests();
  Clock::time_point body_deadline(Clock::time_point start, std::uint64_t received) const;
  net::awaitable<void> answer_oversized(const http::request_header<>& header);
  net::awaitable<void> answer_and_close(const http::request_header<>& header, unsigned status, std::string text);
  net::awaitable<void> answer_bad_request();
  net::awaitable<void> answer_without_parsing(unsigned status, std::string text);
  /// The request the router sees for the head being answered.
  HttpRequest request_of(const http::request_header<>& header, std::string body = {}) const;
  net::awaitable<void> write_then_close(HttpResponse& res, unsigned version);
  net::awaitable<void> linger_then_close();
  net::awaitable<void> write_plain(HttpResponse& res, unsigned version, bool keep_alive);
  void admit_answer(const HttpRequest& req, HttpResponse& res, Impl::BudgetHold& hold);

  // event_stream_connection.ipp
  net::awaitable<void> run_event_stream(const HttpResponse& res, unsigned version);

  // websocket_connection.ipp
  net::awaitable<void> run_websocket(http::request<http::string_body>& req, const HttpResponse& res);
};

}  // namespace zevra::server
