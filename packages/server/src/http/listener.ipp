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

std::size_t HttpServer::Impl::queued_connections() {
  // For a listening socket the system reports the length of its accept
  // queue in the place of the unacknowledged segments.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
    return 1;
  return std::max<std::size_t>(1, info.tcpi_unacked);
}

bool HttpServer::Impl::make_room() {
  // Connections chosen before and still on their way out make room too: as
  // many are chosen as wait in the listen queue, so that none waits for the
  // one before it to be let in.
  std::erase_if(making_room, [](const std::weak_ptr<Connection>& w) {
    auto c = w.lock();
    return !c || !c->chosen_for_room;
  });
  const std::size_t wanted = queued_connections();
  if (making_room.size() >= wanted) return true;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.reserve(connections.size());
    for (auto& [id, w] : connections)
      if (auto c = w.lock(); c && !c->chosen_for_room) open.push_back(std::move(c));
  }
  // The connections that have waited longest for their request: a peer that
  // trickles its request in has been at it longer than any client that sends
  // its request at once. Then those whose peer has taken nothing of an
  // answer or a feed for longest.
  const auto now = Connection::Clock::now();
  std::vector<std::shared_ptr<Connection>> readers, stalled;
  for (auto& c : open) {
    if (c->reads.waiting_for_peer()) readers.push_back(c);
    else if (c->stalled_writing(now)) stalled.push_back(c);
  }
  std::sort(readers.begin(), readers.end(),
            [](const auto& a, const auto& b) { return a->waiting_since.load() < b->waiting_since.load(); });
  std::sort(stalled.begin(), stalled.end(),
            [](const auto& a, const auto& b) { return a->write_stall.since() < b->write_stall.since(); });
  readers.insert(readers.end(), stalled.begin(), stalled.end());
  for (auto& victim : readers) {
    if (making_room.size() >= wanted) break;
    victim->chosen_for_room = true;
    making_room.push_back(victim);
    net::post(victim->executor, [victim] { victim->close_for_room(); });
  }
  return !making_room.empty();
}

void HttpServer::Impl::adopt(tcp::socket socket) {
  // Replies go out as soon as they are written, not held back for the
  // acknowledgement of the previous segment.
  beast::error_code nodelay_ec;
  socket.set_option(tcp::no_delay(true), nodelay_ec);
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex);
    conn = std::make_shared<Connection>(*this, next_id++, std::move(socket));
    connections.emplace(conn->id, conn);
    // Taken in during a stop: what it has sent is answered, then it closes.
    conn->stop_requested = stopping;
  }
  net::co_spawn(conn->executor, conn->run(), net::detached);
}

namespace {

/// Turns away new connections at the listening socket: the system drops
/// their opening SYN, so no new handshake completes (the client's retry
/// later finds the port closed and is refused), while handshakes already
/// under way complete into the listen queue. False when the system refuses
/// the filter.
bool turn_away_new_connections(int fd) {
  // Classic BPF over the TCP header: drop a segment whose flags have SYN
  // without ACK, keep every other one whole.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace

void HttpServer::Impl::stop_accepting() {
  beast::error_code ec;
  if (acceptor.is_open()) acceptor.non_blocking(true, ec);
  if (acceptor.is_open() && !ec) {
    // With new connections turned away the queue only shrinks: it is taken
    // in whole once no handshake begun before is still under way.
    const bool turned_away = turn_away_new_connections(acceptor.native_handle());
    beast::error_code port_ec;
    const std::uint16_t port = acceptor.local_endpoint(port_ec).port();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      const bool under_way = turned_away && !port_ec && handshake_under_way(port);
      for (;;) {
        tcp::socket socket(net::make_strand(ioc));
        acceptor.accept(socket, ec);
        if (ec == net::error::connection_aborted) continue;
        // The queue is empty, or no descriptor is left for the rest.
        if (ec) break;
        adopt(std::move(socket));
      }
      if (!under_way || (ec != net::error::would_block && ec != net::error::try_again) ||
          std::chrono::steady_clock::now() > give_up)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  close_listener();
}

net::awaitable<void> HttpServer::Impl::accept_loop() {
  net::steady_timer pause(accept_strand);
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
    // Taken in, so answered, even when a stop has begun meanwhile.
    adopt(std::move(socket));
  }
}

HttpServer::HttpServer(std::shared_ptr<const Router> router) : HttpServer(std::move(router), Options{}) {}

HttpServer::HttpServer(std::shared_ptr<const Router> router, Options options)
    : impl_(std::make_shared<Impl>(std::move(router), options)) {}

HttpServer::~HttpServer() { shutdown(std::chrono::milliseconds(0)); }

HttpServer::BindOutcome HttpServer::Impl::open_listener(std::uint16_t port, std::vector<tcp::acceptor>* refused) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  auto fail = [&](beast::error_code e) {
    close_listener();
    return BindOutcome{e == net::error::address_in_use ? BindStatus::AddressInUse : BindStatus::Failed, e.message()};
  };
  if (acceptor.open(ep.protocol(), ec); ec) return fail(ec);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
  if (acceptor.bind(ep, ec); ec) return fail(ec);
  // [::1] is held before anything listens: the port is served whole or not
  // at all.
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec);
  if (ec = hold_ipv6_loopback(bound); ec) {
    if (refused && ec == net::error::address_in_use) {
      // Kept bound, so that the system's next pick is another port.
      refused->push_back(std::exchange(acceptor, tcp::acceptor(ioc)));
      return BindOutcome{BindStatus::AddressInUse, ec.message()};
    }
    return fail(ec);
  }
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return fail(ec);
  return BindOutcome{BindStatus::Bound, {}};
}

beast::error_code HttpServer::Impl::hold_ipv6_loopback(std::uint16_t port) {
  // Neither SO_REUSEADDR nor SO_REUSEPORT: no other socket, of any user or
  // option, can bind [::1] or [::] at this port while this one is bound.
  beast::error_code ec;
  if (ipv6_loopback_hold.open(tcp::v6(), ec); ec == net::error::address_family_not_supported) return {};
  if (!ec) ipv6_loopback_hold.set_option(net::ip::v6_only(true), ec);
  if (!ec) ipv6_loopback_hold.bind(tcp::endpoint(net::ip::address_v6::loopback(), port), ec);
  if (ec) {
    beast::error_code ignored;
    ipv6_loopback_hold.close(ignored);
  }
  if (ec == boost::system::errc::address_not_available) return {};
  return ec;
}

HttpServer::BindOutcome HttpServer::bind(std::uint16_t port) {
  impl_->close_listener();
  if (port != 0) return impl_->open_listener(port, nullptr);
  // A port the system picks may have its [::1] taken: it picks again, a
  // few times at most. Each port so refused stays bound on 127.0.0.1 until
  // the picks end, so that no pick repeats one.
  constexpr int kPicks = 16;
  std::vector<tcp::acceptor> refused;
  BindOutcome outcome;
  for (int pick = 0; pick < kPicks; ++pick) {
    outcome = impl_->open_listener(0, &refused);
    if (outcome.status != BindStatus::AddressInUse) break;
  }
  return outcome;
}

bool HttpServer::serve_only(PeerUsers users) {
  auto& acc = impl_->acceptor;
  if (!acc.is_open() || !peer_user_lookup_works(acc.native_handle())) return false;
  impl_->peer_users = std::move(users);
  return true;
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
  net::co_spawn(im.accept_strand, im.accept_loop(), [&im](std::exception_ptr) {
    std::lock_guard lock(im.mutex);
    im.accepting_ended = true;
    im.drained.notify_all();
  });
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
  im.closing = true;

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
    // Connections complete in the listen queue are taken in and answered
    // like those open; only then does the listener close.
    auto accepted = std::make_shared<std::promise<void>>();
    auto done = accepted->get_future();
    net::post(im.accept_strand, [&im, accepted] {
      im.stop_accepting();
      accepted->set_value();
    });
    done.wait_for(grace);
    {
      // An accept that completed as the listener closed is still taken in:
      // the connections to answer are known once the accept loop has ended.
      std::unique_lock lock(im.mutex);
      im.drained.wait_for(lock, grace, [&] { return im.accepting_ended; });
    }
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
  im.close_listener();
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
