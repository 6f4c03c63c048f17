#pragma once
// The HTTP/1.1 server of the dashboard: serves one Router on a loopback
// listener with keep-alive, event streams and WebSocket upgrades.
//
//   HttpServer server(router);
//   auto b = server.bind(3000);           // 127.0.0.1:3000
//   server.start(threads);                // accepts on worker threads
//   ...
//   server.shutdown(grace);               // answer what was taken in, end
//                                         // live feeds, stop
//
// Bodies above the body limit are refused with 413 before they are read
// whole. Every buffer a connection reads into is bounded; a peer that sends
// nothing, or sends too slowly, is closed after the bounds below, but a
// request being answered and an established live feed are never cut off
// while the peer takes what is written. A peer that takes nothing of an
// answer, an event or a frame for the write timeout is closed; a connection
// answers one request at a time, so a client that pipelines requests and
// reads no answer holds at most one answer, and only for that long. The
// answers waiting on their peers are bounded in bytes over all connections:
// a large answer past the send budget is refused with 503 ("try again
// later"), while small ones always pass.
// The number of connections is capped so that descriptors stay free for the
// listener and for file writes, and live feeds (event streams and WebSocket
// connections together) may take only part of the cap, so that room stays
// for plain requests; a feed past its share is refused with 503 before the
// stream starts or the protocol switches. When the cap is reached, for each
// new connection waiting in the listen queue one open connection is closed
// to make room: the one that has waited longest for its peer to send (the
// rest of) a request or its next one, failing that the one whose peer has
// taken nothing of an answer or a feed for longest, once that has lasted
// half a second; with none such the new ones wait in the listen queue. A
// connection whose request has come whole, or is being answered, is never
// closed to make room.
//
// Every answer, the refusals included, carries
// `Content-Security-Policy: frame-ancestors 'none'`, `X-Frame-Options: DENY`
// and `X-Content-Type-Options: nosniff`: no page of another origin shows any
// of it in a frame.
//
// Every request must carry exactly one Host field and at most one Origin
// field (else 400); the router checks what they name.
//
// Once told which local users to serve (serve_only), the server looks up
// the user at the other end of each new connection, once; every request of
// any other user's connection is refused with 403 and
// {"error": kOtherUserRefusal} on its header alone, before any route runs
// and before its body is read, and the connection then closes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zevra/sdk/result.hpp"
#include "http/peer_user.hpp"
#include "http/router.hpp"

namespace zevra::server {

/// The error text of the refusal of another user's connection.
inline constexpr const char* kOtherUserRefusal = "This server serves only the user it runs as; see ZEVRA_ALLOWED_USERS";

class HttpServer {
 public:
  struct Options {
    std::size_t body_limit = kBodyLimit;
    /// The largest request header (request line and fields): over it,
    /// 431, or 414 for a target over it. Cookie fields are read past and
    /// count against nothing (the server reads no cookie). A browser's check
    /// of a service worker's script is answered with a header of up to three
    /// times as much (and a target of any length).
    std::size_t header_limit = 8192;
    /// A request's header must have arrived whole this long after its first
    /// byte (after the connection opened, for its first request).
    std::chrono::milliseconds header_timeout{30000};
    /// The longest pause while a request body arrives.
    std::chrono::milliseconds body_timeout{30000};
    /// The slowest a request body may arrive on average, in bytes per second
    /// from the end of its header (0: no floor), once `body_rate_grace` has
    /// passed. A client on the loopback interface hands over a whole body at
    /// once; only a peer that holds its connection on purpose comes near.
    std::size_t body_min_rate = 1024;
    std::chrono::milliseconds body_rate_grace{5000};
    /// How long a keep-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout{75000};
    /// The longest silence of a WebSocket client that has not subscribed.
    std::chrono::milliseconds websocket_idle_timeout{60000};
    /// The longest a write may wait for the peer to take any of it (an
    /// answer, an event, a WebSocket frame); past it the connection closes.
    std::chrono::milliseconds write_timeout{30000};
    /// Open connections at most; 0: the descriptor limit less those already
    /// open and `descriptor_reserve`.
    std::size_t max_connections = 0;
    std::size_t descriptor_reserve = 64;
    /// Live feeds (event streams and WebSocket connections) open at most;
    /// 0: half the connection cap (at least 1).
    std::size_t max_feeds = 0;
    /// Request bodies and WebSocket messages being received, over all
    /// connections together; past it a request gets 503 and a WebSocket
    /// message closes its connection ("try again later").
    std::size_t receive_budget = 256u * 1024 * 1024;
    /// Answer bodies handed to their connections and not yet written whole,
    /// over all connections together. An answer of `small_answer` bytes or
    /// more that would take the total past it is refused with 503 and
    /// {"error": "...try again later"}, unless no other answer is waiting;
    /// smaller ones (hook replies, the dashboard's files) always pass, and
    /// count. The default holds ten or so of the largest session analyses
    /// (a session keeps at most 32 MiB of events) and, with the receive
    /// budget, keeps what peers can make the server hold to half a GiB.
    std::size_t send_budget = 256u * 1024 * 1024;
    std::size_t small_answer = 64 * 1024;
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
  /// Where the machine has an IPv6 loopback, [::1] at the same port is held
  /// for as long as the listener is open: bound, never listening, so that
  /// no other program can serve there and a browser's connection for
  /// `localhost` to [::1] is refused at once and goes to 127.0.0.1. A port
  /// whose [::1] another socket holds is in use (AddressInUse); with 0 the
  /// system picks another port then, a few times at most, never one it
  /// picked before.
  BindOutcome bind(std::uint16_t port);
  /// Serves only the connections whose other end is a socket of one of
  /// `users` (see above); call after bind, before start. False, and every
  /// connection is served as before, when the system cannot tell who holds
  /// the other end of a connection here.
  bool serve_only(PeerUsers users);
  /// The bound port, or the system's error text.
  sdk::Result<std::uint16_t> local_port() const;
  /// Starts accepting on `threads` worker threads (at least 1). Fails when a
  /// worker thread cannot be started.
  sdk::Status<std::string> start(unsigned threads);
  /// Takes in the connections waiting in the listen queue, then stops
  /// accepting; ends the live feeds and the connections that have received
  /// nothing of a request; reads and answers every request that has begun
  /// to arrive (the answer closes its connection), waiting up to `grace`
  /// for them; closes what is left and joins the workers, so that every
  /// answer written was handled before this returns. Safe to call more than
  /// once.
  void shutdown(std::chrono::milliseconds grace);
  /// Connections currently open.
  std::size_t connection_count() const;
  /// The connection cap in force (known once started).
  std::size_t max_connections() const;
  /// The bounds in force: those given, or the defaults above.
  const Options& options() const;
  /// The cap on live feeds in force (known once started).
  std::size_t max_feeds() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zevra::server
