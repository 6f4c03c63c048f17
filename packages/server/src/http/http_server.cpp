// The one translation unit that speaks HTTP and WebSocket on the wire. Its
// parts live beside it, one file per concern, and are compiled here once:
//   write_bound.ipp              the bound on a write the peer does not take
//   read_watch.ipp               which connections wait for their peer
//   server_impl.ipp              shared state, connection object
//   websocket_stream.ipp         the layer under the WebSocket stream
//   http_connection.ipp          requests with keep-alive
//   event_stream_connection.ipp  open-ended event streams
//   websocket_connection.ipp     upgraded WebSocket connections
//   listener.ipp                 listener, registry and cap, start, shutdown

#include "http/http_server.hpp"
#include "http/handshake_table.hpp"

#include <linux/filter.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "http/event_stream.hpp"
#include "http/header_text.hpp"
#include "http/request_head.hpp"
#include "http/websocket_session.hpp"

namespace zevra::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using detail::iequals;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kReadChunk = 16384;  // the most one read takes from a socket

/// A message at least this large gives its memory back to the system once
/// it is done with, not only to the allocator.
constexpr std::size_t kLargeMessage = 1u << 20;

/// Returns free memory at the top of the allocator's heaps to the system.
void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

/// A one-slot wake-up signal that any thread may poke.
using WakeSignal = net::experimental::concurrent_channel<void(beast::error_code)>;

template <class Fields>
HttpRequest to_request(const http::request_header<Fields>& h, std::string body, std::uint16_t local_port) {
  HttpRequest r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  r.version = h.version();
  r.local_port = local_port;
  for (const auto& f : h) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  r.body = std::move(body);
  return r;
}

/// Headers that every answer of the server carries, whoever wrote it: no
/// page of another origin may show it in a frame (Content-Security-Policy
/// for current browsers, X-Frame-Options for those that do not read it),
/// and no browser reads it as another type than the one it names.
template <class Fields>
void add_frame_guard(Fields& to) {
  to.set("content-security-policy", "frame-ancestors 'none'");
  to.set("x-frame-options", "DENY");
  to.set("x-content-type-options", "nosniff");
}

template <class Message>
void copy_headers(const HttpResponse& from, Message& to) {
  for (const auto& [k, v] : from.headers) to.insert(k, v);
  add_frame_guard(to);
}

}  // namespace

}  // namespace zevra::server

#include "http/write_bound.ipp"
#include "http/read_watch.ipp"
#include "http/websocket_stream.ipp"
#include "http/server_impl.ipp"
#include "http/http_connection.ipp"
#include "http/event_stream_connection.ipp"
#include "http/websocket_connection.ipp"
#include "http/listener.ipp"
