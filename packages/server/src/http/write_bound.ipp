// Part of http_server.cpp: the bound on a write that the peer does not take.
//
// Each write handed to the socket must move some bytes within the bound, or
// the TCP stream closes and the write fails with a timeout. The bound is set
// on the stream's write clock just before the write starts; a read in
// progress keeps its own clock, and every read sets that before it starts.

namespace zevra::server {
namespace {

/// Writes through a TCP stream, each under the bound; what the HTTP
/// serializer and the event stream write through.
class BoundedWrites {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  BoundedWrites(beast::tcp_stream& inner, std::chrono::milliseconds bound) : inner_(inner), bound_(bound) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const ConstBuffers& b) {
          inner_.expires_after(bound_);
          inner_.async_write_some(b, std::move(h));
        },
        handler, buffers);
  }

 private:
  beast::tcp_stream& inner_;
  std::chrono::milliseconds bound_;
};

}  // namespace
}  // namespace zevra::server
