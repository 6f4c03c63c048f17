// Part of http_server.cpp: the listener, the connection registry and its cap,
// start and shutdown.

namespace zevra::server {

std::size_t HttpServer::Impl::compute_cap() const {
  if (options.max_connections > 0) return options.max_connections;
  rlimit rl{};
  std::uint64_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) limit = rl.rlim_cur == RLIM_INFINITY ? (1u << 20) : rl.rlim_cur;
  // Descriptors open now (the listener, the event loop's own, the host
  // process's) stay open; the reserve is for file writes and the like.
  std::uint64_t open = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++open;
  const std::uint64_t kept = open + options.descriptor_reserve;
  return limit > kept ? static_cast<std::size_t>(limit - kept) : 1;
}

bool HttpServer::Impl::make_room() {
  // One at a time: the one chosen last may still be on its way out.
  if (auto last = making_room.lock(); last && last->chosen_for_room) return true;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.reserve(connections.size());
    for (auto& [id, w] : connections)
      if (auto c = w.lock()) open.push_back(std::move(c));
  }
  // The connection that has waited longest for its request: a peer that
  // trickles its request in has been at it longer than any client that sends
  // its request at once. Failing that, the one whose peer has taken nothing
  // of an answer or a feed for longest.
  std::shared_ptr<Connection> victim;
  for (auto& c : open)
    if (c->still_receiving() && (!victim || c->waiting_since.load() < victim->waiting_since.load())) victim = c;
  if (!victim) {
    const auto now = Connection::Clock::now();
    for (auto& c : open)
      if (c->stalled_writing(now) && (!victim || c->write_stall.since() < victim->write_stall.since())) victim = c;
  }
  if (!victim) return false;
  victim->chosen_for_room = true;
  making_room = victim;
  net::post(victim->executor, [victim] { victim->close_for_room(); });
  return true;
}

net::awaitable<void> HttpServer::Impl::accept_loop() {
  net::steady_timer pause(ioc);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
    }
    if (at_cap()) {
      // Room is made only for a connection that is waiting to be accepted.
      auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
      if (wec) {
        if (wec == net::error::operation_aborted || !acceptor.is_open()) co_return;
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      if (at_cap()) {
        // With nothing to close the new connection waits in the listen queue
        // until one closes by itself.
        const bool closing = make_room();
        pause.expires_after(std::chrono::milliseconds(closing ? 1 : 20));
        co_await pause.async_wait(kTuple);
      }
      continue;
    }
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ioc), kTuple);
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors and the like: wait a moment rather than spin.
      pause.expires_after(std::chrono::milliseconds(50));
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
  im.cap = im.compute_cap();
  im.feed_cap = im.compute_feed_cap(im.cap);
#ifdef __GLIBC__
  // Large blocks (message buffers, bodies, their parsed texts) come straight
  // from the system and go back to it when freed. Left to itself the
  // allocator raises this bound after the first large block is freed, and
  // worker-thread heaps then keep hundreds of MiB after a few large
  // WebSocket messages.
  static std::once_flag fixed_mmap_threshold;
  std::call_once(fixed_mmap_threshold, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeMessage)); });
#endif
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

std::size_t HttpServer::max_connections() const { return impl_->cap.load(); }

const HttpServer::Options& HttpServer::options() const { return impl_->options; }
std::size_t HttpServer::max_feeds() const { return impl_->feed_cap.load(); }

}  // namespace zevra::server
