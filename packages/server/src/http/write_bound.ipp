// Part of http_server.cpp: the bound on a write that the peer does not take.
//
// Each write handed to the socket must move some bytes within the bound, or
// the TCP stream closes and the write fails with a timeout. The bound is set
// on the stream's write clock just before the write starts; a read in
// progress keeps its own clock, and every read sets that before it starts.
// Each write also records since when it has waited for the peer, so that a
// connection whose peer takes nothing can be closed to make room.

namespace zevra::server {
namespace {

/// Since when the write now in progress has waited for the peer to take any
/// of it (none in progress: 0). Set on the connection's strand, read by the
/// listener when it makes room.
class WriteStall {
 public:
  using Clock = std::chrono::steady_clock;

  void begin() { since_.store(Clock::now().time_since_epoch().count()); }
  void end() { since_.store(0); }
  /// True when a write has waited at least `d` for the peer.
  bool longer_than(Clock::duration d, Clock::time_point now) const {
    const auto s = since_.load();
    return s != 0 && now - Clock::time_point(Clock::duration(s)) >= d;
  }
  Clock::rep since() const { return since_.load(); }

 private:
  std::atomic<Clock::rep> since_{0};
};

/// One `async_write_some` on `inner` under `bound`, recorded in `stall` while
/// it waits. Composed, so the caller's executor and cancellation carry over.
template <class ConstBuffers, class Handler>
auto bounded_write_some(beast::tcp_stream& inner, std::chrono::milliseconds bound, WriteStall& stall,
                        const ConstBuffers& buffers, Handler&& handler) {
  return net::async_compose<Handler, void(beast::error_code, std::size_t)>(
      [&inner, &stall, bound, buffers, started = false](auto& self, beast::error_code ec = {},
                                                        std::size_t n = 0) mutable {
        if (!started) {
          started = true;
          stall.begin();
          inner.expires_after(bound);
          inner.async_write_some(buffers, std::move(self));
          return;
        }
        stall.end();
        self.complete(ec, n);
      },
      handler, inner);
}

/// Writes through a TCP stream, each under the bound; what the HTTP
/// serializer and the event stream write through.
class BoundedWrites {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  BoundedWrites(beast::tcp_stream& inner, std::chrono::milliseconds bound, WriteStall& stall)
      : inner_(inner), bound_(bound), stall_(stall) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return bounded_write_some(inner_, bound_, stall_, buffers, std::forward<Handler>(handler));
  }

 private:
  beast::tcp_stream& inner_;
  std::chrono::milliseconds bound_;
  WriteStall& stall_;
};

}  // namespace
}  // namespace zevra::server
