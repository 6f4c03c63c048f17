#pragma once
// The HTTP/1.1 server of the dashboard: serves one Router on a loopback
// listener with keep-alive, Server-Sent Events and WebSocket upgrades.
//
//   HttpServer server(router);
//   auto b = server.bind(3000);           // 127.0.0.1:3000
//   server.start(threads);                // accepts on worker threads
//   ...
//   server.shutdown(grace);               // stop accepting, end live feeds,
//                                         // let requests in progress finish
//
// Bodies above kBodyLimit are refused with 413 before they are read whole.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "zevra/sdk/result.hpp"
#include "http/router.hpp"

namespace zevra::server {

class HttpServer {
 public:
  struct Options {
    std::chrono::milliseconds keep_alive_interval{15000};  // event-stream comment after this much silence
    std::size_t body_limit = kBodyLimit;
  };

  enum class BindStatus { Bound, AddressInUse, Failed };
  struct BindOutcome {
    BindStatus status = BindStatus::Failed;
    std::string message;  // the system's description of a failure
  };

  explicit HttpServer(std::shared_ptr<const Router> router);
  HttpServer(std::shared_ptr<const Router> router, Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Opens a listener on 127.0.0.1:port (0: a port the system picks).
  BindOutcome bind(std::uint16_t port);
  /// The bound port, or the system's error text.
  sdk::Result<std::uint16_t> local_port() const;
  /// Starts accepting on `threads` worker threads (at least 1). Fails when a
  /// worker thread cannot be started.
  sdk::Status<std::string> start(unsigned threads);
  /// Stops accepting, ends the live feeds and idle connections, waits up to
  /// `grace` for requests in progress, closes what is left and joins the
  /// workers. Safe to call more than once.
  void shutdown(std::chrono::milliseconds grace);
  /// Connections currently open.
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zevra::server
