// Part of http_server.cpp: the layer under the WebSocket stream.
//
// It passes reads and writes through to the TCP stream, each write under the
// write bound and each read under the read deadline the connection sets (the
// WebSocket layer may write a reply to a control frame in the middle of a
// read, so each side sets its own clock before every operation). While the
// opening handshake is written it drops the "Server" field that the
// WebSocket layer always adds to its answer: no answer of this server names
// its software.

namespace zevra::server {
namespace {

class HandshakeFilterStream {
 public:
  using next_layer_type = beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  HandshakeFilterStream(beast::tcp_stream&& inner, std::chrono::milliseconds write_bound, WriteStall& stall)
      : inner_(std::move(inner)), write_bound_(write_bound), stall_(stall) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  next_layer_type& next_layer() noexcept { return inner_; }
  const next_layer_type& next_layer() const noexcept { return inner_; }

  /// While set, writes lose their "Server" header line.
  void filter_server_field(bool on) { filter_ = on; }

  /// Reads from now on must have ended by `t`.
  void read_deadline(net::steady_timer::time_point t) { read_deadline_ = t; }
  /// Reads from now on wait as long as it takes.
  void read_without_deadline() { read_deadline_ = net::steady_timer::time_point::max(); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const MutableBuffers& b) {
          inner_.expires_at(read_deadline_);
          inner_.async_read_some(b, std::move(h));
        },
        handler, buffers);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const ConstBuffers& b) {
          if (!filter_) {
            bounded_write_some(inner_, write_bound_, stall_, b, std::move(h));
            return;
          }
          inner_.expires_after(write_bound_);
          auto text = std::make_shared<std::string>(beast::buffers_to_string(b));
          const std::size_t given = text->size();
          drop_server_line(*text);
          auto ex = net::get_associated_executor(h, inner_.get_executor());
          net::async_write(inner_, net::buffer(*text),
                           net::bind_executor(ex, [text, given, h = std::move(h)](beast::error_code ec,
                                                                                  std::size_t) mutable {
                             std::move(h)(ec, ec ? std::size_t{0} : given);
                           }));
        },
        handler, buffers);
  }

 private:
  static void drop_server_line(std::string& head) {
    const auto start = head.find("\r\nServer:");
    if (start == std::string::npos) return;
    const auto end = head.find("\r\n", start + 2);
    if (end == std::string::npos) return;
    head.erase(start, end - start);
  }

  beast::tcp_stream inner_;
  std::chrono::milliseconds write_bound_;
  WriteStall& stall_;
  net::steady_timer::time_point read_deadline_ = net::steady_timer::time_point::max();
  bool filter_ = false;
};

template <class Handler>
void async_teardown(beast::role_type role, HandshakeFilterStream& s, Handler&& handler) {
  websocket::async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

using WsStream = websocket::stream<HandshakeFilterStream>;

}  // namespace
}  // namespace zevra::server
