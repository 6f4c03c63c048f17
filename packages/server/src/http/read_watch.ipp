// Part of http_server.cpp: what a connection is reading, as the listener and
// a stop see it.
//
// The request parser reads from the socket only when what it holds is not
// yet a whole request (header, or header and body). Every such read goes
// through `WatchedReads`, which marks the connection as waiting for its peer
// while the read is in progress. Only a connection in that state may be cut
// off (to make room at the cap, or at a stop): one whose request is whole in
// its buffer, or being answered, never reads from the socket and so is never
// marked. Cutting makes the read in progress fail, and every later one fail
// at once; a read that had already taken bytes when the cut came completes
// as usual, so a request that became whole meanwhile is still answered.

namespace zevra::server {
namespace {

class ReadWatch {
 public:
  /// A socket read is in progress: the request needs more bytes from the
  /// peer. Read by the listener when it makes room.
  bool waiting_for_peer() const { return waiting_.load(); }
  /// Reads now fail; only on the connection's strand.
  void cut() { cut_ = true; }
  bool is_cut() const { return cut_; }
  /// Reads go on again (the cut came too late); only on the strand.
  void uncut() { cut_ = false; }

  void begin() { waiting_.store(true); }
  void end() { waiting_.store(false); }

 private:
  std::atomic<bool> waiting_{false};
  bool cut_ = false;
};

/// Bytes the system holds for `socket` that nobody has read yet.
std::size_t unread_bytes(tcp::socket& socket) {
  if (!socket.is_open()) return 0;
  int n = 0;
  if (::ioctl(socket.native_handle(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

/// Reads through a TCP stream, marked in `watch` while they wait; once the
/// watch is cut, a read fails with `operation_aborted` without touching the
/// socket. What the HTTP request parser reads through.
class WatchedReads {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  WatchedReads(beast::tcp_stream& inner, ReadWatch& watch) : inner_(inner), watch_(watch) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return net::async_compose<Handler, void(beast::error_code, std::size_t)>(
        [&inner = inner_, &watch = watch_, buffers, started = false](auto& self, beast::error_code ec = {},
                                                                     std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            if (watch.is_cut()) {
              net::post(inner.get_executor(), beast::bind_front_handler(std::move(self),
                                                                        beast::error_code(net::error::operation_aborted), 0));
              return;
            }
            watch.begin();
            inner.async_read_some(buffers, std::move(self));
            return;
          }
          watch.end();
          self.complete(ec, n);
        },
        handler, inner_);
  }

 private:
  beast::tcp_stream& inner_;
  ReadWatch& watch_;
};

}  // namespace
}  // namespace zevra::server
