// Part of http_server.cpp: the layer under the WebSocket stream.
//
// It passes reads and writes through to the TCP stream. While the opening
// handshake is written it drops the "Server" field that the WebSocket layer
// always adds to its answer: no answer of this server names its software.

namespace zevra::server {
namespace {

class HandshakeFilterStream {
 public:
  using next_layer_type = beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit HandshakeFilterStream(beast::tcp_stream&& inner) : inner_(std::move(inner)) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  next_layer_type& next_layer() noexcept { return inner_; }
  const next_layer_type& next_layer() const noexcept { return inner_; }

  /// While set, writes lose their "Server" header line.
  void filter_server_field(bool on) { filter_ = on; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return inner_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const ConstBuffers& b) {
          if (!filter_) {
            inner_.async_write_some(b, std::move(h));
            return;
          }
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
  bool filter_ = false;
};

template <class Handler>
void async_teardown(beast::role_type role, HandshakeFilterStream& s, Handler&& handler) {
  websocket::async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

using WsStream = websocket::stream<HandshakeFilterStream>;

}  // namespace
}  // namespace zevra::server
