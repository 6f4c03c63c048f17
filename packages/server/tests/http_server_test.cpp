#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "state/app_state.hpp"
#include "http/handshake_table.hpp"
#include "http/http_server.hpp"
#include "session/store.hpp"
#include "routes/stream.hpp"
#include "ws/ws_feed.hpp"

#include "ipv6_loopback.hpp"
#include "loopback_client.hpp"

namespace zevra::server {
namespace {

using testing_support::ws_frame;

using namespace std::chrono_literals;

/// Asks for a client whose handshake stays under way on the server's side.
struct HandshakeHeld {};

/// A blocking loopback client with a receive timeout, so no test can hang.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0)
      : fd_(testing_support::connect_loopback(port, receive_buffer)), connected_(fd_ >= 0) {}
  /// Connected, while the server still sees the handshake under way (state
  /// SYN_RECV): the client holds back the handshake's last acknowledgement
  /// until it first sends, or for 200 ms at most. Connecting waits for the
  /// system's retry (a second or more) when the server drops the opening SYN.
  Client(std::uint16_t port, HandshakeHeld) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    set_timeout(5s);
    // Set on a connecting socket, this option makes the system delay its
    // acknowledgement of the server's SYN-ACK as it delays any ACK, unless
    // data goes out first.
    int defer = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  /// Sends what the peer takes; false once it stops taking (closed, reset,
  /// or nothing taken for the receive timeout).
  bool try_send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void set_timeout(std::chrono::milliseconds d) {
    timeval tv{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  /// Reads until `needle` has arrived (true) or the peer closes / times out.
  bool read_until(std::string_view needle) { return testing_support::read_until(fd_, buffer, needle); }
  /// Reads until the peer closes; true when it did within the timeout.
  bool read_to_end() {
    for (;;) {
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /// True once the peer has closed (within `limit`); what arrives before
  /// goes to the buffer.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) return false;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) return n == 0 || errno == ECONNRESET;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /// Reads exactly `n` more bytes into the buffer; false on close or timeout.
  bool read_bytes(std::size_t n) {
    std::size_t want = buffer.size() + n;
    while (buffer.size() < want) {
      char chunk[4096];
      ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, want - buffer.size()), 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
  int fd() const { return fd_; }
  std::string buffer;

 private:
  int fd_;
  bool connected_ = false;
};

/// An event stream fed by the test: every pushed text is handed out once, in
/// order, and never dropped, so any loss is the server's.
class QueueStream final : public EventStream {
 public:
  explicit QueueStream(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}
  void push(std::string text) { add([&] { items_.push_back(std::move(text)); }); }
  void finish() { add([&] { done_ = true; }); }

  Item next() override {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      Item item{Item::Kind::Text, std::move(items_.front())};
      items_.pop_front();
      return item;
    }
    return {done_ ? Item::Kind::End : Item::Kind::Pending, {}};
  }
  void notify(std::function<void()> waker) override {
    {
      std::lock_guard lock(mutex_);
      if (items_.empty() && !done_) {
        waker_ = std::move(waker);
        return;
      }
    }
    waker();
  }
  std::chrono::milliseconds keep_alive_interval() const override { return keep_alive_; }
  std::string_view keep_alive_text() const override { return ":k\n"; }

 private:
  template <class F>
  void add(F change) {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex_);
      change();
      w = std::move(waker_);
      waker_ = nullptr;
    }
    if (w) w();
  }
  std::mutex mutex_;
  std::deque<std::string> items_;
  bool done_ = false;
  std::function<void()> waker_;
  std::chrono::milliseconds keep_alive_;
};

/// Holds a handler until the test lets it go.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool wait_entered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

/// Reads one server frame (never masked) from the client; false on close.
bool read_ws_frame(Client& c, int& opcode, std::string& payload) {
  c.buffer.clear();
  if (!c.read_bytes(2)) return false;
  opcode = static_cast<unsigned char>(c.buffer[0]) & 0x0f;
  std::uint64_t len = static_cast<unsigned char>(c.buffer[1]) & 0x7f;
  const int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
  if (extra) {
    if (!c.read_bytes(extra)) return false;
    len = 0;
    for (int i = 0; i < extra; ++i) len = len << 8 | static_cast<unsigned char>(c.buffer[2 + i]);
  }
  const std::size_t head = c.buffer.size();
  if (!c.read_bytes(len)) return false;
  payload = c.buffer.substr(head);
  c.buffer.clear();
  return true;
}

/// Every answer's head names the three headers that keep other pages from
/// showing it in a frame.
void expect_frame_guard(const std::string& answer, const std::string& what) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* line : {"\r\ncontent-security-policy: frame-ancestors 'none'\r", "\r\nx-frame-options: deny\r",
                           "\r\nx-content-type-options: nosniff\r"})
    EXPECT_NE((head + "\r").find(line), std::string::npos) << what << " lacks " << line << ":\n" << answer;
}

const char* const kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.with_write([](SessionMap& m) { m.emplace("s1", SessionState("s1", "t", "claude_code", "solo")); });
    router = std::make_shared<Router>();
    router->add("GET", "/hello", {}, [](RouteCall&) { return json_reply({{"hello", "world"}}); });
    router->add("PUT", "/echo", {.json_body = true}, [](RouteCall& c) { return json_reply(c.body); });
    router->add("GET", "/slow", {}, [](RouteCall&) {
      std::this_thread::sleep_for(400ms);
      return json_reply({{"slow", true}});
    });
    router->add("GET", "/stream/{id}", {.path_text = true}, [state = AppState::make(store)](RouteCall& c) {
      return stream::open_stream(feed_subscribe(state), c.path_text, 150ms);
    });
    router->add("GET", "/ws", {.websocket = true}, [state = AppState::make(store)](RouteCall&) { return ws_handler(state); });
    router->add("GET", "/hold", {}, [this](RouteCall&) {
      gate.enter_and_wait();
      return json_reply({{"held", true}});
    });
    router->add("GET", "/big", {}, [](RouteCall&) {
      HttpResponse r = text_reply(200, std::string(1u << 20, 'b'));
      return r;
    });
    router->add("GET", "/queue", {}, [this](RouteCall&) {
      HttpResponse r;
      r.headers.emplace_back("content-type", "text/event-stream");
      r.event_stream = queue;
      return r;
    });
    router->set_worker_script([](RouteCall&) { return text_reply(200, "worker"); });
    start(HttpServer::Options{});
  }
  void TearDown() override {
    gate.release();
    server->shutdown(1s);
  }

  void start(HttpServer::Options options, unsigned threads = 2) {
    if (server) server->shutdown(1s);
    server = std::make_unique<HttpServer>(router, options);
    ASSERT_EQ(server->bind(0).status, HttpServer::BindStatus::Bound);
    port = server->local_port().value();
    ASSERT_TRUE(server->start(threads).ok());
  }

  /// This server's own page origin.
  std::string own_origin(std::string_view name = "localhost") const {
    return "http://" + std::string(name) + ":" + std::to_string(port);
  }

  /// Short bounds for every kind of silence.
  static HttpServer::Options short_bounds() {
    HttpServer::Options o;
    o.header_timeout = 300ms;
    o.body_timeout = 300ms;
    o.idle_timeout = 300ms;
    o.websocket_idle_timeout = 300ms;
    o.write_timeout = 300ms;
    return o;
  }

  /// Opens a WebSocket and checks the switch; the client's buffer is left empty.
  void open_ws(Client& c) {
    c.send(kUpgrade);
    ASSERT_TRUE(c.read_until("\r\n\r\n"));
    ASSERT_EQ(c.buffer.rfind("HTTP/1.1 101", 0), 0u) << c.buffer;
    std::string head = c.buffer;
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(head.find("\r\nserver:"), std::string::npos) << c.buffer;
    c.buffer.clear();
  }

  /// Opens an event stream on session s1 and reads its header.
  void open_stream(Client& c) {
    c.send("GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(c.read_until("\r\n\r\n"));
  }

  /// Opens a WebSocket subscribed to session s1; the client's buffer is left empty.
  void open_subscribed_ws(Client& c) {
    open_ws(c);
    c.send(ws_frame(1, R"({"action":"subscribe","session_id":"s1"})"));
    int op = 0;
    std::string payload;
    ASSERT_TRUE(read_ws_frame(c, op, payload));
    EXPECT_EQ(payload, R"({"event":"subscribed","session_id":"s1"})");
  }

  void publish(int i) {
    store.with_write([&](SessionMap& m) {
      m.at("s1").event_tx.send(sdk::AgentEvent::OutputDelta{"a", "d" + std::to_string(i), sdk::Timestamp{1, 0}});
    });
  }

  SessionStore store = new_store();
  std::shared_ptr<Router> router;
  Gate gate;
  std::shared_ptr<QueueStream> queue = std::make_shared<QueueStream>(1ms);
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(c.read_until("{\"hello\":\"world\"}"));
  c.buffer.clear();
  c.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  ASSERT_TRUE(c.read_until("{\"a\":1}"));
  EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200", 0), 0u);
  c.buffer.clear();
  c.send("HEAD /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(c.read_to_end());
  EXPECT_NE(c.buffer.find("Content-Length: 17"), std::string::npos) << c.buffer;
  EXPECT_EQ(c.buffer.find("world"), std::string::npos);
}

TEST_F(HttpServerTest, RefusalsOnTheWire) {
  struct Case {
    std::string request;
    const char* status_line;
  };
  const Case cases[] = {
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n",
       "HTTP/1.1 413"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 415"},
      // An oversized body is refused only where a JSON body is taken, and
      // only after the content type passed; other routes answer as usual.
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 2097153\r\n\r\n",
       "HTTP/1.1 415"},
      {"GET /hello HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2097153\r\n\r\n", "HTTP/1.1 200"},
      {"PUT /hello HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2097153\r\n\r\n", "HTTP/1.1 405"},
      {"PUT /echo HTTP/1.1\r\nHost: evil.test\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n",
       "HTTP/1.1 403"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "200001\r\n" + std::string(2097153, 'x') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"GET /hello HTTP/1.1\r\nHost: evil.test\r\n\r\n", "HTTP/1.1 403"},
      {"DELETE /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 405"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      // Host must be there, once; Origin at most once, even when every value
      // would pass on its own.
      {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.0 400"},
      {"GET /hello HTTP/1.1\r\nHost: localhost\r\nhost: localhost\r\n\r\n", "HTTP/1.1 400"},
      {"GET /hello HTTP/1.1\r\nHost: localhost\r\nOrigin: " + own_origin() + "\r\nOrigin: " + own_origin() +
           "\r\n\r\n",
       "HTTP/1.1 400"},
      {"PUT /echo HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n", "HTTP/1.1 400"},
      // An absolute-form target is checked by the host it names.
      {"GET http://evil.example/hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 403"},
      {"GET http://localhost:" + std::to_string(port) + "/hello HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const auto& tc : cases) {
    Client c(port);
    c.send(tc.request);
    ASSERT_TRUE(c.read_until("\r\n\r\n")) << tc.request;
    EXPECT_EQ(c.buffer.rfind(tc.status_line, 0), 0u) << c.buffer;
    expect_frame_guard(c.buffer, tc.request.substr(0, 60));
  }
}

// A browser sends every cookie of the host name, whichever application set
// it; the server reads none, so no amount of them counts against the header
// limit, on any kind of request, nor on the requests that follow on the
// connection. Other fields over the limit are named (431), and so is a
// target over it (414).
TEST_F(HttpServerTest, CookiesOfAnySizeAreReadPastAndOversizedHeadsAreNamed) {
  const std::string cookies =
      "Cookie: a=" + std::string(512 * 1024, 'a') + "\r\nCookie: b=" + std::string(512 * 1024, 'b') + "\r\n";
  {
    // Three requests in one go: after each head and body comes the next.
    Client c(port);
    c.send("GET /hello HTTP/1.1\r\n" + cookies + "Host: localhost\r\n\r\n" +
           "PUT /echo HTTP/1.1\r\nHost: localhost\r\n" + cookies +
           "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}" +
           "GET /hello HTTP/1.1\r\nHost: localhost\r\n" + cookies + "Connection: close\r\n\r\n");
    ASSERT_TRUE(c.read_to_end());
    const std::regex answer("HTTP/1\\.1 200 OK\r\n[^]*?\r\n\r\n(\\{\"hello\":\"world\"\\}|\\{\"a\":1\\})");
    std::vector<std::string> bodies;
    for (std::sregex_iterator it(c.buffer.begin(), c.buffer.end(), answer), end; it != end; ++it)
      bodies.push_back((*it)[1]);
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"hello\":\"world\"}", "{\"a\":1}", "{\"hello\":\"world\"}"}))
        << c.buffer.substr(0, 400);
  }
  const std::string upgrade = std::string(kUpgrade);
  const std::string pad_to_limit(8192 - std::string("GET /hello HTTP/1.1\r\nHost: localhost\r\nX-Pad: \r\n\r\n").size(), 'p');
  struct Case {
    const char* what;
    std::string request;
    const char* status_line;
    const char* body_start;
  };
  const Case cases[] = {
      {"event stream", "GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n" + cookies + "\r\n", "HTTP/1.1 200", nullptr},
      {"WebSocket", upgrade.substr(0, upgrade.size() - 2) + cookies + "\r\n", "HTTP/1.1 101", nullptr},
      {"other fields at the limit", "GET /hello HTTP/1.1\r\nHost: localhost\r\n" + cookies + "X-Pad: " + pad_to_limit + "\r\n\r\n",
       "HTTP/1.1 200", nullptr},
      {"other fields one byte over it",
       "GET /hello HTTP/1.1\r\nHost: localhost\r\n" + cookies + "X-Pad: " + pad_to_limit + "p\r\n\r\n", "HTTP/1.1 431",
       "Request Header Fields Too Large"},
      {"a field of 1 MiB, still being sent when the answer comes",
       "GET /hello HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(1u << 20, 'b') + "\r\n\r\n", "HTTP/1.1 431",
       "Request Header Fields Too Large"},
      {"target over the limit",
       "GET /hello?" + std::string(9000, 't') + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 414", "URI Too Long"},
      {"a service worker's script checked at a 2 MiB URL (browsers send that long)",
       "GET /sw.js?pad=" + std::string(2u << 20, 'A') + " HTTP/1.1\r\nHost: localhost\r\nService-Worker: script\r\n" +
           cookies + "Connection: close\r\n\r\n",
       "HTTP/1.1 200", "worker"},
      {"target over the limit, for another host",
       "GET /hello?" + std::string(9000, 't') + " HTTP/1.1\r\nHost: evil.test\r\n\r\n", "HTTP/1.1 403", nullptr},
  };
  for (const auto& tc : cases) {
    Client c(port);
    c.try_send(tc.request);  // a refused head need not be taken whole
    ASSERT_TRUE(c.read_until("\r\n\r\n")) << tc.what;
    EXPECT_EQ(c.buffer.rfind(tc.status_line, 0), 0u) << tc.what << ": " << c.buffer;
    expect_frame_guard(c.buffer, tc.what);
    if (tc.body_start) {
      // The refusal's body is one line.
      ASSERT_TRUE(c.read_to_end()) << tc.what;
      const std::string body = c.buffer.substr(c.buffer.find("\r\n\r\n") + 4);
      EXPECT_EQ(body.rfind(tc.body_start, 0), 0u) << tc.what << ": " << body;
      EXPECT_EQ(body.find('\n'), std::string::npos) << tc.what;
    }
  }
}

// A browser's update check of a service worker's script sends the script's
// URL twice, as the target and as Referer (up to 4 KiB; past that, only the
// origin), beside many other fields: a URL a little under 4 KiB or under
// 8 KiB takes the head over the limit. Such a check is answered whatever its
// head holds, up to three times the limit; the same head without
// `Service-Worker: script` gets 431 as any head over the limit does.
TEST_F(HttpServerTest, AWorkersScriptCheckIsAnsweredWhateverItsHeadHolds) {
  const std::string sw = "Service-Worker: script\r\n";
  // Chromium's fields, in its order; `worker` is "" or the Service-Worker field.
  auto chromium_check = [&](const std::string& target, const std::string& referer, const std::string& worker,
                            const std::string& more = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nConnection: keep-alive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
           "sec-ch-ua: \"Chromium\";v=\"130\", \"Not?A_Brand\";v=\"99\"\r\nsec-ch-ua-mobile: ?0\r\n"
           "sec-ch-ua-platform: \"Linux\"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, "
           "like Gecko) Chrome/130.0.0.0 Safari/537.36\r\n" +
           worker +
           "Accept: */*\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: same-origin\r\nSec-Fetch-Dest: "
           "serviceworker\r\nReferer: " +
           referer + "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n" + more +
           "\r\n";
  };
  auto script = [](std::size_t length) { return "/sw.js?" + std::string(length - 7, 'a'); };
  const std::string cookies = "Cookie: a=" + std::string(20000, 'c') + "\r\n";
  const std::string usual_fields = "X-Usual: " + std::string(8192, 'u') + "\r\n";
  const std::string body_over_limit = "Content-Length: 2097153\r\n";
  const std::string too_large =
      "Request Header Fields Too Large: the request line and header fields other than cookies are over 8192 bytes";
  struct Case {
    const char* what;
    std::string request;
    const char* status_line;
    std::string body;
  };
  std::vector<Case> cases;
  struct Band {
    const char* what;
    std::string target;
    std::string referer;
    std::string more;
  };
  const Band bands[] = {
      {"a URL of 3,950 bytes, again as Referer", script(3950), own_origin() + script(3950), ""},
      {"a URL of 4,074 bytes, again as a Referer of 4 KiB, with cookies", script(4074), own_origin() + script(4074),
       cookies},
      {"a URL of 8,000 bytes, the origin as Referer", script(8000), own_origin() + "/", ""},
      {"a URL as long as is kept, with 8 KiB more of other fields", script(8192 - 4), own_origin() + "/",
       usual_fields},
  };
  for (const auto& band : bands) {
    const std::string check = chromium_check(band.target, band.referer, sw, band.more);
    const std::string plain = chromium_check(band.target, band.referer, "", band.more);
    // The bands are what they say: over the limit with the target kept.
    const std::size_t kept = plain.size() - (band.more == cookies ? cookies.size() : 0);
    EXPECT_GT(kept, 8192u) << band.what;
    EXPECT_LE(4 + band.target.size(), 8192u) << band.what;
    cases.push_back({band.what, check, "HTTP/1.1 200", "worker"});
    cases.push_back({band.what, plain, "HTTP/1.1 431", too_large});
  }
  cases.push_back({"a check over the limit with a body over the body limit",
                   chromium_check(script(8000), own_origin() + "/", sw, body_over_limit), "HTTP/1.1 200", "worker"});
  cases.push_back({"a head over the limit with a body over the body limit",
                   chromium_check(script(8000), own_origin() + "/", "", body_over_limit), "HTTP/1.1 431", too_large});
  cases.push_back({"a check with fields over three times the limit",
                   chromium_check(script(100), own_origin() + "/", sw, "X-Pad: " + std::string(3 * 8192, 'p') + "\r\n"),
                   "HTTP/1.1 431", too_large});
  // The larger bound itself: a check whose head (cookies aside) is exactly
  // three times the limit is answered; one byte more is not.
  auto padded_check = [&](std::size_t pad) {
    return chromium_check(script(100), own_origin() + "/", sw, "X-Pad: " + std::string(pad, 'p') + "\r\n" + cookies);
  };
  const std::size_t at_bound = 3 * 8192 - (padded_check(0).size() - cookies.size());
  ASSERT_EQ(padded_check(at_bound).size() - cookies.size(), 3u * 8192);
  cases.push_back({"a check exactly at three times the limit", padded_check(at_bound), "HTTP/1.1 200", "worker"});
  cases.push_back({"a check one byte past three times the limit", padded_check(at_bound + 1), "HTTP/1.1 431",
                   too_large});
  cases.push_back({"a check over the limit for another host",
                   "GET " + script(8000) + " HTTP/1.1\r\nHost: evil.test\r\n" + sw + "Referer: " + own_origin() +
                       "/\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n",
                   "HTTP/1.1 403", "host not allowed"});
  for (const auto& tc : cases) {
    Client c(port);
    c.try_send(tc.request);
    EXPECT_TRUE(c.read_until(tc.body)) << tc.what;
    EXPECT_EQ(c.buffer.rfind(tc.status_line, 0), 0u) << tc.what << ": " << c.buffer.substr(0, 300);
    if (tc.body == too_large) {
      EXPECT_TRUE(c.read_to_end()) << tc.what;
      EXPECT_EQ(c.buffer.substr(c.buffer.find("\r\n\r\n") + 4), too_large) << tc.what;
    }
  }
}

// A body over the limit is never read, and the answer is the one the target
// calls for: a target over the header limit still gets 414, or the worker
// reset when the browser checks a worker's script, whichever way the body's
// size shows (its stated length, or the chunks as they come).
TEST_F(HttpServerTest, AnOversizedBodyKeepsTheAnswerForAnOverlongTarget) {
  const std::string long_query = "?" + std::string(9000, 't');
  const std::string over_limit = "Content-Length: 2097153\r\n";
  const std::string chunks_over_limit =
      "Transfer-Encoding: chunked\r\n\r\n200001\r\n" + std::string(2097153, 'x') + "\r\n0\r\n";
  struct Case {
    std::string request;
    const char* status_line;
    const char* body_start;
  };
  const Case cases[] = {
      {"GET /hello" + long_query + " HTTP/1.1\r\nHost: localhost\r\n" + over_limit, "HTTP/1.1 414", "URI Too Long"},
      {"POST /hello" + long_query + " HTTP/1.1\r\nHost: localhost\r\n" + over_limit, "HTTP/1.1 414", "URI Too Long"},
      {"PUT /echo" + long_query + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + over_limit,
       "HTTP/1.1 414", "URI Too Long"},
      {"PUT /echo" + long_query + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
           chunks_over_limit,
       "HTTP/1.1 414", "URI Too Long"},
      {"GET /sw.js" + long_query + " HTTP/1.1\r\nHost: localhost\r\nService-Worker: script\r\n" + over_limit,
       "HTTP/1.1 200", "worker"},
      {"POST /sw.js" + long_query + " HTTP/1.1\r\nHost: localhost\r\nService-Worker: script\r\n" +
           chunks_over_limit,
       "HTTP/1.1 200", "worker"},
      {"GET /hello" + long_query + " HTTP/1.1\r\nHost: evil.test\r\n" + over_limit, "HTTP/1.1 403", nullptr},
  };
  for (const auto& tc : cases) {
    Client c(port);
    c.try_send(tc.request + "\r\n");  // the body over the limit need not be taken
    ASSERT_TRUE(c.read_to_end()) << tc.request.substr(0, 60);
    EXPECT_EQ(c.buffer.rfind(tc.status_line, 0), 0u) << tc.request.substr(0, 60) << ": " << c.buffer.substr(0, 300);
    if (tc.body_start) {
      const std::string body = c.buffer.substr(c.buffer.find("\r\n\r\n") + 4);
      EXPECT_EQ(body.rfind(tc.body_start, 0), 0u) << tc.request.substr(0, 60) << ": " << body;
    }
  }
}

// An answer, an event stream and a switch to WebSocket carry the frame guard
// as every refusal does.
TEST_F(HttpServerTest, EveryKindOfAnswerForbidsFraming) {
  const std::pair<std::string, const char*> cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200"},
      {"HEAD /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200"},
      {"GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200"},
      {kUpgrade, "HTTP/1.1 101"},
  };
  for (const auto& [request, status_line] : cases) {
    Client c(port);
    c.send(request);
    ASSERT_TRUE(c.read_until("\r\n\r\n")) << request;
    EXPECT_EQ(c.buffer.rfind(status_line, 0), 0u) << c.buffer;
    expect_frame_guard(c.buffer, request);
  }
}

// A client that sends "Expect: 100-continue" holds its body back until it is
// asked for it: a request refused on its header alone gets its refusal first
// and is never asked.
TEST_F(HttpServerTest, RequestRefusedOnItsHeaderIsNotAskedForItsBody) {
  const std::string expect_body = "Content-Type: application/json\r\nContent-Length: 7\r\nExpect: 100-continue\r\n";
  struct Case {
    std::string head;
    const char* first_status;
  };
  const Case cases[] = {
      {"PUT /echo HTTP/1.1\r\nHost: evil.test\r\n" + expect_body, "HTTP/1.1 403"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.test\r\n" + expect_body, "HTTP/1.1 403"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:5173\r\n" + expect_body, "HTTP/1.1 403"},
      {"PUT http://evil.test/echo HTTP/1.1\r\nHost: localhost\r\n" + expect_body, "HTTP/1.1 403"},
      {"PUT /echo HTTP/1.1\r\n" + expect_body, "HTTP/1.1 400"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n" + expect_body, "HTTP/1.1 400"},
      {"PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n"
       "Expect: 100-continue\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& tc : cases) {
    Client c(port);
    c.send(tc.head + "\r\n");
    ASSERT_TRUE(c.read_until("\r\n\r\n")) << tc.head;
    EXPECT_EQ(c.buffer.rfind(tc.first_status, 0), 0u) << tc.head << "\n" << c.buffer;
    EXPECT_TRUE(c.read_to_end()) << tc.head;  // the body was never read: the connection closes
    EXPECT_EQ(c.buffer.find("100 Continue"), std::string::npos) << c.buffer;
  }
  // A request that passes is asked for its body, then answered.
  for (const std::string& origin : {std::string(), "Origin: " + own_origin() + "\r\n"}) {
    Client c(port);
    c.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\n" + origin + expect_body + "\r\n");
    ASSERT_TRUE(c.read_until("\r\n\r\n"));
    EXPECT_EQ(c.buffer, "HTTP/1.1 100 Continue\r\n\r\n");
    c.buffer.clear();
    c.send("{\"a\":1}");
    ASSERT_TRUE(c.read_until("{\"a\":1}")) << c.buffer;
    EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200", 0), 0u) << c.buffer;
  }
}

// Every kind of request from a page of another port or scheme of this
// machine is refused before it reaches a route; the server's own pages, under
// each loopback name, get through.
TEST_F(HttpServerTest, OnlyThisServersOwnPagesPassTheOriginCheck) {
  std::atomic<int> deleted{0};
  router->add("DELETE", "/things/{id}", {.path_text = true}, [&deleted](RouteCall&) {
    ++deleted;
    return json_reply({{"deleted", true}});
  });
  start(HttpServer::Options{});
  struct Kind {
    const char* name;
    std::string head;  // the request line and fields before Origin
    const char* accepted;
  };
  const Kind kinds[] = {
      {"GET", "GET /hello HTTP/1.1\r\nHost: localhost\r\n", "HTTP/1.1 200"},
      {"DELETE", "DELETE /things/x HTTP/1.1\r\nHost: localhost\r\n", "HTTP/1.1 200"},
      {"preflight", "OPTIONS /things/x HTTP/1.1\r\nHost: localhost\r\nAccess-Control-Request-Method: DELETE\r\n",
       "HTTP/1.1 200"},
      {"WebSocket", std::string(kUpgrade, std::strlen(kUpgrade) - 2), "HTTP/1.1 101"},
      {"event stream", "GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n", "HTTP/1.1 200"},
  };
  const std::string foreign[] = {
      "http://localhost:5173", "http://127.0.0.1:" + std::to_string(port + 1), "https://localhost:" + std::to_string(port),
      "http://[::1]:8888",     "null",                                          "http://evil.test",
  };
  for (const auto& kind : kinds) {
    for (const auto& origin : foreign) {
      Client c(port);
      c.send(kind.head + "Origin: " + origin + "\r\n\r\n");
      ASSERT_TRUE(c.read_until("\r\n\r\n")) << kind.name << " " << origin;
      EXPECT_EQ(c.buffer.rfind("HTTP/1.1 403", 0), 0u) << kind.name << " " << origin << ": " << c.buffer;
      EXPECT_EQ(c.buffer.find("access-control-allow-origin"), std::string::npos) << c.buffer;
    }
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
      Client c(port);
      c.send(kind.head + "Origin: " + own_origin(name) + "\r\n\r\n");
      ASSERT_TRUE(c.read_until("\r\n\r\n")) << kind.name << " " << name;
      EXPECT_EQ(c.buffer.rfind(kind.accepted, 0), 0u) << kind.name << " " << name << ": " << c.buffer;
      EXPECT_NE(c.buffer.find("access-control-allow-origin: " + own_origin(name) + "\r\n"), std::string::npos)
          << c.buffer;
    }
  }
  EXPECT_EQ(deleted.load(), 3);
}

TEST_F(HttpServerTest, EventStreamSendsEventsKeepAliveAndEndsOnShutdown) {
  Client c(port);
  c.send("GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(c.read_until("\r\n\r\n"));
  EXPECT_NE(c.buffer.find("text/event-stream"), std::string::npos);
  // The subscription exists once the header is out.
  publish(1);
  ASSERT_TRUE(c.read_until("data: {\"type\":\"output_delta\",\"agent_id\":\"a\",\"text\":\"d1\""));
  ASSERT_TRUE(c.read_until(":\n\n"));
  server->shutdown(1s);
  ASSERT_TRUE(c.read_to_end());
  EXPECT_NE(c.buffer.find("\r\n0\r\n\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, StreamForUnknownSessionEndsAtOnce) {
  Client c(port);
  c.send("GET /stream/nope HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(c.read_to_end());
  EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(c.buffer.find("data:"), std::string::npos);
}

TEST_F(HttpServerTest, ShutdownLetsRequestInProgressFinish) {
  Client idle(port);
  idle.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(idle.read_until("world"));
  auto slow = std::async(std::launch::async, [this] {
    Client c(port);
    c.send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
    c.read_to_end();
    return c.buffer;
  });
  std::this_thread::sleep_for(150ms);
  server->shutdown(3s);
  std::string answer = slow.get();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("{\"slow\":true}"), std::string::npos);
  EXPECT_TRUE(idle.read_to_end());  // the idle keep-alive connection was closed
  EXPECT_EQ(server->connection_count(), 0u);
  EXPECT_FALSE(Client(port).connected());
}

/// A post of `{"id":id}` to /record, asking to keep the connection.
std::string record_post(int id) {
  const std::string body = "{\"id\":" + std::to_string(id) + "}";
  return "POST /record HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A stop answers every request that has reached the server: those being
// answered, one partly received, and those complete in the listen queue
// (the cap keeps them there); a connection that has sent nothing is closed
// cleanly. Posts that keep arriving meanwhile are each either answered 200
// and recorded, or never taken in: none is recorded without its answer.
TEST_F(HttpServerTest, StopAnswersEveryRequestItTookIn) {
  std::mutex m;
  std::set<int> recorded;
  std::atomic<int> holding{0};
  router->add("POST", "/record", {.json_body = true}, [&](RouteCall& c) {
    std::lock_guard lock(m);
    recorded.insert(c.body.at("id").get<int>());
    return json_reply({{"ok", true}});
  });
  router->add("GET", "/hold-count", {}, [&](RouteCall&) {
    ++holding;
    gate.enter_and_wait();
    return json_reply({{"held", true}});
  });
  server->shutdown(1s);
  auto options = HttpServer::Options{};
  options.max_connections = 2;
  server = std::make_unique<HttpServer>(router, options);
  ASSERT_EQ(server->bind(0).status, HttpServer::BindStatus::Bound);
  port = server->local_port().value();
  ASSERT_TRUE(server->start(3).ok());  // two held below, one left for the rest

  // Both connection slots are taken by requests being answered.
  Client held1(port), held2(port);
  held1.send("GET /hold-count HTTP/1.1\r\nHost: localhost\r\n\r\n");
  held2.send("GET /hold-count HTTP/1.1\r\nHost: localhost\r\n\r\n");
  for (int i = 0; i < 1000 && holding < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(holding, 2);

  // The rest wait in the listen queue: whole posts, a post whose body has
  // not all come, and a connection that sends nothing.
  constexpr int kQueued = 30;
  std::vector<std::unique_ptr<Client>> queued;
  for (int i = 0; i < kQueued; ++i) {
    queued.push_back(std::make_unique<Client>(port));
    queued.back()->send(record_post(i));
  }
  const std::string partial_post = record_post(100);
  Client partial(port);
  partial.send(partial_post.substr(0, partial_post.size() - 3));
  Client silent(port);

  // Posts go on arriving on new connections while the server stops.
  std::mutex outcome_mutex;
  std::set<int> answered, unanswered;
  std::atomic<int> next_id{1000};
  std::atomic<bool> refused{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      for (int n = 0; n < 200 && !refused; ++n) {
        Client c(port);
        if (!c.connected()) {
          refused = true;
          break;
        }
        const int id = next_id++;
        c.try_send(record_post(id));
        c.read_until("{\"ok\":true}");
        std::lock_guard lock(outcome_mutex);
        (c.buffer.rfind("HTTP/1.1 200", 0) == 0 ? answered : unanswered).insert(id);
      }
    });
  }

  auto stopped = std::async(std::launch::async, [&] { server->shutdown(10s); });
  // Once the listener is closed, the queue has been taken in.
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    closed = !Client(port).connected();
    if (!closed) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(closed) << "the listener stayed open";
  for (int i = 0; i < kQueued; ++i) {
    Client& c = *queued[static_cast<std::size_t>(i)];
    EXPECT_TRUE(c.read_to_end()) << "post " << i;
    EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200", 0), 0u) << "post " << i << ": " << c.buffer;
    EXPECT_NE(c.buffer.find("Connection: close"), std::string::npos) << c.buffer;
  }
  EXPECT_TRUE(silent.read_to_end());
  EXPECT_EQ(silent.buffer, "");
  partial.send(partial_post.substr(partial_post.size() - 3));
  EXPECT_TRUE(partial.read_to_end());
  EXPECT_EQ(partial.buffer.rfind("HTTP/1.1 200", 0), 0u) << partial.buffer;
  gate.release();
  for (Client* c : {&held1, &held2}) {
    EXPECT_TRUE(c->read_to_end());
    EXPECT_EQ(c->buffer.rfind("HTTP/1.1 200", 0), 0u) << c->buffer;
    EXPECT_NE(c->buffer.find("Connection: close"), std::string::npos) << c->buffer;
  }
  stopped.get();
  refused = true;
  for (auto& t : posters) t.join();
  EXPECT_EQ(server->connection_count(), 0u);

  std::set<int> expected = answered;
  for (int i = 0; i < kQueued; ++i) expected.insert(i);
  expected.insert(100);
  std::lock_guard lock(m);
  EXPECT_EQ(recorded, expected) << answered.size() << " posts answered and " << unanswered.size()
                                << " not taken in while stopping";
}

// A stop turns new connections away at the listening socket and takes in
// those whose handshake was under way. Clients go on connecting through the
// stop, each holding its first request (and so the end of its handshake)
// back for a moment: every one whose connection was made is answered, the
// rest are refused; none is reset or closed unanswered after connecting.
TEST_F(HttpServerTest, StopTakesInHandshakesUnderWayAndTurnsNewOnesAway) {
  std::mutex m;
  std::set<int> recorded;
  router->add("POST", "/record", {.json_body = true}, [&](RouteCall& c) {
    std::lock_guard lock(m);
    recorded.insert(c.body.at("id").get<int>());
    return json_reply({{"ok", true}});
  });
  start(HttpServer::Options{});

  std::mutex outcome_mutex;
  std::set<int> answered;
  std::vector<std::string> failures;
  std::atomic<int> next_id{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      std::this_thread::sleep_for(t * 12ms);  // at any moment some handshake is under way
      for (int n = 0; n < 500; ++n) {
        Client c(port, HandshakeHeld{});
        if (!c.connected()) return;  // refused: never taken in
        const int id = next_id++;
        std::this_thread::sleep_for(50ms);
        const bool sent = c.try_send(record_post(id));
        const bool replied = sent && c.read_until("{\"ok\":true}");
        std::lock_guard lock(outcome_mutex);
        if (replied && c.buffer.rfind("HTTP/1.1 200", 0) == 0) answered.insert(id);
        else failures.push_back("post " + std::to_string(id) + " (" + std::strerror(errno) + "): " + c.buffer);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(outcome_mutex);
      if (answered.size() >= 8) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  server->shutdown(10s);
  for (auto& t : clients) t.join();

  std::lock_guard lock(outcome_mutex);
  EXPECT_TRUE(failures.empty()) << failures.size() << " connected and not answered, first " << failures.front();
  EXPECT_GE(answered.size(), 8u);
  std::lock_guard record_lock(m);
  EXPECT_EQ(recorded, answered);
}

/// A socket that begins a connection to 127.0.0.1:port without waiting;
/// with `hold`, it drops every SYN-ACK the server sends, so the handshake
/// stays under way on the server's side for as long as the socket is open.
int begin_connect(std::uint16_t port, bool hold = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (hold) {
    // Classic BPF over the TCP header: drop a segment with both SYN and ACK.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x12, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Once a stop has begun, a new connection never completes: its opening SYN
// is dropped while the stop waits for a handshake under way, and the port is
// closed when the client tries again. The handshake it waits for is held,
// so the stop waits its full second; connections begun before it started
// turning new ones away are taken in and answered.
TEST_F(HttpServerTest, StopTurnsAwayConnectionsBegunAfterItStarted) {
  const int held = begin_connect(port, /*hold=*/true);
  ASSERT_GE(held, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_held{held};
  for (int i = 0; i < 6000 && !handshake_under_way(port); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(handshake_under_way(port));

  auto stopped = std::async(std::launch::async, [this] { server->shutdown(10s); });
  const std::string get = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<int> completed;  // each with its request sent
  bool turned_away = false;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!turned_away && std::chrono::steady_clock::now() < give_up) {
    const int probe = begin_connect(port);
    if (probe < 0) break;  // refused at once: the listener has closed
    // On loopback a handshake the server answers completes within the
    // connect call, or at worst a moment later.
    pollfd p{probe, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, 300) == 0) turned_away = true;
    else if (::getsockopt(probe, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
             ::send(probe, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size())) {
      completed.push_back(probe);
      std::this_thread::sleep_for(10ms);
      continue;
    }
    ::close(probe);
    break;  // turned away, or refused: the listener has closed
  }
  // What completed before new connections were turned away was taken in and
  // is answered.
  for (const int fd : completed) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    EXPECT_TRUE(testing_support::read_until(fd, reply, "world")) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    ::close(fd);
  }
  stopped.get();
  const auto answered = completed.size();
  EXPECT_TRUE(turned_away) << answered << " connections begun during the stop completed, and none was turned away";
}

// An accept that completes as the stop closes the listener is answered: the
// stop waits for the accept loop to end before it waits for connections to
// drain. A client whose handshake is under way as the stop begins completes
// it while the stop waits for handshakes, and the accept in progress on the
// other worker thread takes it; with no other connection open nothing else
// holds the stop. That accept is handed on just after the stop is told the
// listener has closed, so the stop is run several times.
TEST_F(HttpServerTest, StopAnswersAConnectionAcceptedAsTheListenerCloses) {
  // On one processor the stop, woken as the listener closes, runs ahead of
  // the worker that goes on to take the connection in (threads started from
  // here inherit this).
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  struct Restore {
    cpu_set_t mask;
    ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
  } restore{before};
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  for (int run = 0; run < 20; ++run) {
    ASSERT_NO_FATAL_FAILURE(start(HttpServer::Options{}));
    auto c = std::make_unique<Client>(port, HandshakeHeld{});
    ASSERT_TRUE(c->connected());
    auto stopped = std::async(std::launch::async, [this] { server->shutdown(10s); });
    std::this_thread::sleep_for(20ms);
    c->send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(c->read_to_end());
    EXPECT_EQ(c->buffer.rfind("HTTP/1.1 200", 0), 0u) << "run " << run << ": " << c->buffer;
    c.reset();  // the answer's connection ends without waiting for the client
    stopped.get();
  }
}

// At a stop a connection idle between requests closes at once, while a new
// one whose first request has not come yet is given a moment for it: one
// accepted before the stop and one taken in during it (its handshake was
// under way) send their request only once the idle one has closed, and both
// are answered.
TEST_F(HttpServerTest, StopGivesANewConnectionAMomentForItsFirstRequest) {
  const std::string get_hello = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
  Client idle(port);
  idle.send(get_hello);
  ASSERT_TRUE(idle.read_until("world"));
  auto accepted = std::make_unique<Client>(port);
  for (int i = 0; i < 1000 && server->connection_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server->connection_count(), 2u);
  auto taken_in = std::make_unique<Client>(port, HandshakeHeld{});
  ASSERT_TRUE(taken_in->connected());

  auto stopped = std::async(std::launch::async, [this] { server->shutdown(10s); });
  idle.buffer.clear();
  EXPECT_TRUE(idle.read_to_end());
  EXPECT_EQ(idle.buffer, "");
  // The stop has reached every connection once the idle one is closed.
  std::this_thread::sleep_for(100ms);
  for (auto* c : {&accepted, &taken_in}) {
    (*c)->send(get_hello);
    EXPECT_TRUE((*c)->read_to_end());
    EXPECT_EQ((*c)->buffer.rfind("HTTP/1.1 200", 0), 0u) << (c == &accepted ? "accepted: " : "taken in: ") << (*c)->buffer;
    EXPECT_NE((*c)->buffer.find("Connection: close"), std::string::npos) << (*c)->buffer;
    c->reset();
  }
  stopped.get();
}

TEST_F(HttpServerTest, TransferEncodingNotEndingInChunkedIsRefusedAndCloses) {
  // What follows the header must never be read as a request of its own.
  for (const char* coding : {"gzip", "chunked, gzip", "identity"}) {
    Client c(port);
    c.send(std::string("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nTransfer-Encoding: ") +
           coding + "\r\n\r\nGET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(c.read_to_end()) << coding;
    EXPECT_EQ(c.buffer.rfind("HTTP/1.1 400", 0), 0u) << c.buffer;
    EXPECT_EQ(c.buffer.find("world"), std::string::npos) << coding;
    EXPECT_EQ(c.buffer.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << c.buffer;
  }
}

TEST_F(HttpServerTest, EndlessChunkExtensionOrTrailersAreRefused) {
  // The read buffer is bounded: the server stops taking bytes long before the
  // client could make it hold much (loopback socket buffers take a few MiB).
  const std::string head = "POST /hello HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "1;", std::string(65536, 'x')},
      {head + "1;a=", std::string(65536, 'b')},
      {head + "0\r\n", "X-T: " + std::string(65530, 'y') + "\r\n"},
      {head + "0\r\n", std::string(65536, 'z')},
  };
  for (const auto& [start, piece] : cases) {
    Client c(port);
    c.set_timeout(3s);
    c.send(start);
    std::size_t sent = 0;
    while (sent < (64u << 20) && c.try_send(piece)) sent += piece.size();
    EXPECT_LT(sent, 32u << 20) << start;
  }
  Client after(port);
  after.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(after.read_until("world"));
}

TEST_F(HttpServerTest, IdlePeersAreClosedAfterTheirBound) {
  start(short_bounds());
  struct Case {
    const char* name;
    std::function<void(Client&)> setup;
  };
  const Case cases[] = {
      {"silent new connection", [](Client&) {}},
      {"header never finished", [](Client& c) { c.send("GET /hello HTTP/1.1\r\nHost: loc"); }},
      {"body never finished",
       [](Client& c) {
         c.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
       }},
      {"keep-alive without a next request",
       [](Client& c) {
         c.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
         ASSERT_TRUE(c.read_until("world"));
       }},
      {"WebSocket that never subscribes", [this](Client& c) { open_ws(c); }},
  };
  for (const auto& tc : cases) {
    Client c(port);
    tc.setup(c);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.read_to_end()) << tc.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << tc.name;
  }
  // A header sent a line at a time still has to arrive whole in time.
  Client trickle(port);
  trickle.set_timeout(3s);
  trickle.send("GET /hello HTTP/1.1\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < 4s && trickle.try_send("X-A: b\r\n")) std::this_thread::sleep_for(50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

// Between requests a kept-alive connection waits up to the idle bound for
// the next one to begin; once begun, its header must arrive whole within the
// header deadline, as a first request's must.
TEST_F(HttpServerTest, NextRequestOnAKeptAliveConnectionHasTheHeaderDeadline) {
  auto options = HttpServer::Options{};
  options.header_timeout = 300ms;
  options.idle_timeout = 5s;
  start(options);
  const std::string get_hello = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";

  // Begun later than the header deadline, within the idle bound: answered.
  Client later(port);
  later.send(get_hello);
  ASSERT_TRUE(later.read_until("world"));
  later.buffer.clear();
  EXPECT_FALSE(later.closed_within(700ms));
  later.send(get_hello);
  EXPECT_TRUE(later.read_until("world")) << later.buffer;

  // Begun at once, but trickled in past the header deadline: closed,
  // unanswered, long before the idle bound.
  Client trickle(port);
  trickle.set_timeout(5s);
  trickle.send(get_hello);
  ASSERT_TRUE(trickle.read_until("world"));
  trickle.buffer.clear();
  trickle.send("GET /hello HTTP/1.1\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - t0 < 4s) {
    closed = trickle.closed_within(50ms);
    if (!closed) trickle.try_send("X-A: b\r\n");
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(trickle.buffer, "");
}

// A body that trickles in is closed once its grace has passed, although it
// never pauses long; one that keeps well above the floor is read whole.
TEST_F(HttpServerTest, BodyUnderTheMinimumAverageRateIsClosedAfterItsGrace) {
  auto options = HttpServer::Options{};
  options.body_timeout = 30s;
  options.body_rate_grace = 300ms;
  options.body_min_rate = 1024;
  start(options);
  const std::string head =
      "PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 40002\r\n\r\n";

  Client trickle(port);
  trickle.set_timeout(5s);
  trickle.send(head + "\"");
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - t0 < 5s) {
    closed = trickle.closed_within(50ms);
    if (!closed) trickle.try_send("x");
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(trickle.buffer, "");

  // About 40 KiB/s over a second: far above the floor, and past the grace.
  Client steady(port);
  steady.set_timeout(5s);
  steady.send(head + "\"");
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    steady.send(std::string(4000, 'y'));
  }
  steady.send("\"");
  ASSERT_TRUE(steady.read_until("\r\n\r\n"));
  EXPECT_EQ(steady.buffer.rfind("HTTP/1.1 200", 0), 0u) << steady.buffer.substr(0, 200);
}

// A minimum rate of 0 sets no floor: a body may pause (within the pause
// bound) at any point, its grace long over. One byte in 1.5 s is below any
// floor there is, even one byte per second.
TEST_F(HttpServerTest, NoMinimumBodyRateLeavesOnlyThePauseBound) {
  auto options = HttpServer::Options{};
  options.body_min_rate = 0;
  options.body_rate_grace = 0ms;
  options.body_timeout = 10s;
  start(options);
  Client c(port);
  c.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{");
  EXPECT_FALSE(c.closed_within(1500ms));
  c.send("\"a\":1}");
  ASSERT_TRUE(c.read_until("{\"a\":1}")) << c.buffer;
  EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200", 0), 0u) << c.buffer;
}

TEST_F(HttpServerTest, AnswersAndLiveFeedsAreNeverCutOff) {
  start(short_bounds());
  auto slow = std::async(std::launch::async, [this] {
    Client c(port);
    c.send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return c.read_until("{\"slow\":true}");
  });
  Client sse(port);
  open_stream(sse);
  Client ws(port);
  open_subscribed_ws(ws);

  std::this_thread::sleep_for(1200ms);  // four times every bound, the peers silent
  publish(7);
  EXPECT_TRUE(sse.read_until("\"text\":\"d7\""));
  int op = 0;
  std::string payload;
  ASSERT_TRUE(read_ws_frame(ws, op, payload));
  EXPECT_NE(payload.find("\"text\":\"d7\""), std::string::npos) << payload;
  EXPECT_TRUE(slow.get());
}

TEST_F(HttpServerTest, WebSocketFramesOfAtMost16MiBMessagesLarger) {
  Client c(port);
  // Only a guard against a reply that never comes: reading a JSON message of
  // 20 MiB takes the server several seconds of processor time in the
  // unoptimised checked build, and far longer on a busy two-core machine.
  c.set_timeout(120s);
  open_ws(c);
  int op = 0;
  std::string payload;
  const std::string hint = R"({"event":"error","message":"send action:subscribe with session_id"})";
  // A 20 MiB message in two 10 MiB frames, and one frame of exactly 16 MiB.
  std::string big = R"({"action":"x","pad":")" + std::string(20u << 20, 'p') + "\"}";
  c.send(ws_frame(1, std::string_view(big).substr(0, 10u << 20), false));
  c.send(ws_frame(0, std::string_view(big).substr(10u << 20), true));
  ASSERT_TRUE(read_ws_frame(c, op, payload));
  EXPECT_EQ(payload, hint);
  big = R"({"pad":")" + std::string((16u << 20) - 10, 'q') + "\"}";
  ASSERT_EQ(big.size(), 16u << 20);
  c.send(ws_frame(1, big));
  ASSERT_TRUE(read_ws_frame(c, op, payload));
  EXPECT_EQ(payload, hint);
  // One byte more in a single frame fails the connection as too big (1009).
  c.send(ws_frame(1, "", true, (16u << 20) + 1));
  ASSERT_TRUE(read_ws_frame(c, op, payload));
  EXPECT_EQ(op, 8);
  ASSERT_GE(payload.size(), 2u);
  EXPECT_EQ((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]), 1009);
  EXPECT_TRUE(c.read_to_end());
}

TEST_F(HttpServerTest, AtTheCapTheOldestWaitingConnectionMakesRoomForANewOne) {
  auto options = HttpServer::Options{};
  options.max_connections = 5;
  options.max_feeds = 4;  // the feeds below take all but one slot
  start(options);
  EXPECT_EQ(server->max_connections(), 5u);
  auto wait_count = [&](std::size_t n) {
    for (int i = 0; i < 1000 && server->connection_count() != n; ++i) std::this_thread::sleep_for(5ms);
    return server->connection_count() == n;
  };
  const std::string get_hello = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Live feeds and a request being answered are never closed for room.
  Client sse(port);
  open_stream(sse);
  Client ws(port);
  open_subscribed_ws(ws);
  Client held(port);
  held.send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(gate.wait_entered(5s));
  // Two requests still arriving: the older a silent connection, the newer a
  // body that stopped half way.
  Client silent(port);
  ASSERT_TRUE(wait_count(4));
  Client half(port);
  half.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
  ASSERT_TRUE(wait_count(5));

  // Each new client is answered at once, the oldest waiting one closed for it.
  Client first(port);
  first.send(get_hello);
  ASSERT_TRUE(first.read_until("world"));
  EXPECT_TRUE(silent.closed_within(3s));
  EXPECT_FALSE(half.closed_within(300ms));  // only the oldest one made room
  Client second(port);  // first, kept alive, now waits for its next request
  second.send(get_hello);
  ASSERT_TRUE(second.read_until("world"));
  EXPECT_TRUE(half.closed_within(3s));
  EXPECT_FALSE(first.closed_within(300ms));
  Client third(port);
  third.send(get_hello);
  ASSERT_TRUE(third.read_until("world"));
  EXPECT_TRUE(first.closed_within(3s));

  // With only feeds and a request being answered left, a new client waits
  // for the answer to go out; nothing is cut.
  Client sse2(port);
  open_stream(sse2);  // second makes room for it
  EXPECT_TRUE(second.closed_within(3s));
  Client sse3(port);
  open_stream(sse3);
  EXPECT_TRUE(third.closed_within(3s));
  ASSERT_TRUE(wait_count(5));
  Client late(port);
  late.send(get_hello);
  EXPECT_FALSE(late.closed_within(300ms));
  EXPECT_EQ(late.buffer, "");
  gate.release();
  EXPECT_TRUE(held.read_until("{\"held\":true}"));
  EXPECT_TRUE(late.read_until("world"));

  publish(3);
  for (Client* feed : {&sse, &sse2, &sse3}) EXPECT_TRUE(feed->read_until("\"text\":\"d3\""));
  int op = 0;
  std::string payload;
  ASSERT_TRUE(read_ws_frame(ws, op, payload));
  EXPECT_NE(payload.find("\"text\":\"d3\""), std::string::npos) << payload;
}

// At the cap, a connection whose answer the peer has taken nothing of for
// half a second makes room for a new one: not before (the write bound is far
// off, so only the stall mark can close it), and long before the bound.
TEST_F(HttpServerTest, AtTheCapAnAnswerStalledForHalfASecondMakesRoom) {
  auto options = HttpServer::Options{};
  options.max_connections = 1;
  start(options);
  Client stalled(port, 8192);  // a small window
  std::string requests;
  for (int i = 0; i < 12; ++i) requests += "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto t0 = std::chrono::steady_clock::now();  // the stall begins after this
  stalled.send(requests);  // far more answers than the system buffers; none is read
  // A moment for the server to fill those buffers, so that it is writing,
  // not between two answers (when the connection would make room at once).
  std::this_thread::sleep_for(200ms);
  Client next(port);
  next.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(next.read_until("world"));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 5s);
  EXPECT_TRUE(stalled.closed_within(3s));
}

// At the cap room is made only from a connection that waits for its peer.
// With the one worker thread held by a request, a new client waits in the
// listen queue and then the request of the oldest open connection arrives
// whole; once the worker is let go the listener, told first, chooses that
// connection before its read has run. A request larger than one read still
// has bytes in the system's buffer when the choice is acted on, so the
// connection is kept; a small one was taken whole by that read, so the cut
// came too late and is undone, and the connection goes on (here as a live
// feed) no longer counted as one on its way out. Either way the request is
// answered and room is made from the held connection once it waits for its
// next request.
TEST_F(HttpServerTest, AtTheCapRoomIsNeverMadeFromARequestThatHasArrived) {
  struct Holds {
    Gate gates[2];
    std::atomic<int> current{0};
  };
  auto holds = std::make_shared<Holds>();
  router->add("GET", "/hold-once", {}, [holds](RouteCall&) {
    holds->gates[holds->current].enter_and_wait();
    return json_reply({{"held", true}});
  });
  // However the test ends: the held worker goes on and the feed ends (its
  // wake-up must not outlive the server).
  struct ReleaseAll {
    std::shared_ptr<Holds> h;
    std::shared_ptr<QueueStream> feed;
    ~ReleaseAll() {
      for (auto& g : h->gates) g.release();
      feed->finish();
    }
  } release_all{holds, queue};
  // Within the receive window of a socket nobody reads (at least 64 KiB),
  // and more than the first read takes (16 KiB).
  const std::string body = "{\"a\":\"" + std::string(48000, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string request;
    const char* answered;
  };
  const Case cases[] = {
      {"request larger than one read",
       "PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "xx\"}"},
      {"request taken whole by the read the cut came for", "GET /queue HTTP/1.1\r\nHost: localhost\r\n\r\n", "\r\n\r\n"},
  };
  auto options = HttpServer::Options{};
  options.max_connections = 2;
  options.max_feeds = 1;
  for (int i = 0; i < 2; ++i) {
    const Case& tc = cases[i];
    holds->current = i;
    ASSERT_NO_FATAL_FAILURE(start(options, 1));
    auto wait_count = [&](std::size_t n) {
      for (int k = 0; k < 1000 && server->connection_count() != n; ++k) std::this_thread::sleep_for(5ms);
      return server->connection_count() == n;
    };
    Client oldest(port);
    ASSERT_TRUE(wait_count(1)) << tc.name;
    Client held(port);
    held.send("GET /hold-once HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(holds->gates[i].wait_entered(5s)) << tc.name;
    ASSERT_TRUE(wait_count(2)) << tc.name;
    Client next(port);  // complete in the listen queue: the listener is ready first
    oldest.send(tc.request);
    std::this_thread::sleep_for(100ms);  // all of it in the server's socket buffer
    holds->gates[i].release();

    ASSERT_TRUE(oldest.read_until(tc.answered)) << tc.name << ": " << oldest.buffer.substr(0, 200);
    EXPECT_EQ(oldest.buffer.rfind("HTTP/1.1 200", 0), 0u) << tc.name << ": " << oldest.buffer.substr(0, 200);
    EXPECT_TRUE(held.read_until("{\"held\":true}")) << tc.name;
    next.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(next.read_until("world")) << tc.name;
  }
}

TEST_F(HttpServerTest, ReceiveBudgetRefusesBodiesPastIt) {
  auto options = HttpServer::Options{};
  options.receive_budget = 1u << 20;
  start(options);
  const std::string head =
      "PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 900000\r\n\r\n";
  Client first(port);
  first.send(head + std::string(700000, ' '));
  std::this_thread::sleep_for(300ms);
  Client second(port);
  second.send(head + std::string(700000, ' '));
  ASSERT_TRUE(second.read_until("\r\n\r\n"));
  EXPECT_EQ(second.buffer.rfind("HTTP/1.1 503", 0), 0u) << second.buffer;
  first.send(std::string(199998, ' ') + "{}");
  ASSERT_TRUE(first.read_until("\r\n\r\n{}")) << first.buffer;
  EXPECT_EQ(first.buffer.rfind("HTTP/1.1 200", 0), 0u);
  // The budget came back: the same body now passes.
  Client third(port);
  third.send(head + std::string(899998, ' ') + "{}");
  EXPECT_TRUE(third.read_until("\r\n\r\n{}"));
}

// The answers waiting on peers that do not read are bounded in bytes
// together: past the send budget a large answer is refused with 503 and a
// JSON body, on a connection that goes on serving; small answers and HEAD
// answers (whose body is not sent) always pass; one answer larger than the
// whole budget passes when it waits alone; and the budget comes back when
// the waiting answer's connection closes.
TEST_F(HttpServerTest, SendBudgetRefusesLargeAnswersPastIt) {
  router->add("GET", "/large", {}, [](RouteCall&) { return text_reply(200, std::string(24u << 20, 'L')); });
  // Either side of the small-answer mark: the largest that always passes,
  // and the smallest that the budget may refuse.
  router->add("GET", "/under-mark", {},
              [](RouteCall&) { return text_reply(200, std::string((64u << 10) - 2, 's') + "!"); });
  router->add("GET", "/at-mark", {},
              [](RouteCall&) { return text_reply(200, std::string((64u << 10) - 1, 'm') + "!"); });
  auto options = HttpServer::Options{};
  options.send_budget = 16u << 20;
  start(options);
  ASSERT_EQ(server->options().small_answer, 64u * 1024);
  const std::string large = "GET /large HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Far more than the system buffers for a peer with a small window: the
  // answer waits, whole, in the server.
  auto stuck = std::make_unique<Client>(port, 4096);
  stuck->send(large);
  ASSERT_TRUE(stuck->read_until("\r\n\r\n"));
  EXPECT_EQ(stuck->buffer.rfind("HTTP/1.1 200", 0), 0u) << stuck->buffer.substr(0, 200);

  struct Case {
    const char* request;
    const char* status;
    const char* until;  // the end of the answer
  };
  const Case cases[] = {
      {"GET /large HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 503", "}"},
      {"GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 503", "}"},  // 1 MiB
      {"GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200", "}"},
      {"GET /at-mark HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 503", "}"},
      {"GET /under-mark HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200", "!"},
      {"HEAD /large HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200", "\r\n\r\n"},
  };
  Client other(port);
  for (const auto& c : cases) {
    other.buffer.clear();
    other.send(c.request);
    ASSERT_TRUE(other.read_until("\r\n\r\n")) << c.request;
    ASSERT_EQ(other.buffer.rfind(c.status, 0), 0u) << c.request << other.buffer.substr(0, 200);
    ASSERT_TRUE(other.read_until(c.until)) << c.request;
    if (std::string_view(c.status).ends_with("503")) {
      EXPECT_NE(other.buffer.find(": application/json\r\n"), std::string::npos) << other.buffer;
      EXPECT_NE(other.buffer.find(
                    "\r\n\r\n{\"error\":\"The server is busy sending other large answers; try again later\"}"),
                std::string::npos)
          << other.buffer;
    }
  }

  // Closed unread, the waiting answer gives its share back.
  stuck.reset();
  bool passed = false;
  for (int i = 0; i < 1000 && !passed; ++i) {
    Client again(port);
    again.send(large);
    ASSERT_TRUE(again.read_until("\r\n"));
    passed = again.buffer.rfind("HTTP/1.1 200", 0) == 0;
    if (!passed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(passed);
}

// A stream reader that falls behind is told, where the events are missing,
// how many it lost, in a message of its own; every event before and after
// arrives in order.
TEST_F(HttpServerTest, EventStreamReaderThatFallsBehindIsToldWhatItLost) {
  Client c(port, 4096);  // a small window
  open_stream(c);
  c.buffer.clear();
  // Far more than the system buffers for a reader that does not read, and
  // more events than the session's channel keeps: the writer waits on an
  // early one while the channel moves on.
  constexpr int kEvents = 1200;
  const std::string pad(16 * 1024, 'p');
  for (int i = 0; i < kEvents; ++i)
    store.with_write([&](SessionMap& m) {
      m.at("s1").event_tx.send(sdk::AgentEvent::OutputDelta{"a", "d" + std::to_string(i) + pad, sdk::Timestamp{1, 0}});
    });
  store.with_write([](SessionMap& m) { m.erase("s1"); });  // ends the stream after what it still holds
  c.set_timeout(10s);
  ASSERT_TRUE(c.read_to_end());

  // Each message is one chunk of the body: either an event or a lag.
  std::uint64_t expected = 0;
  int lags = 0;
  std::string_view rest = c.buffer;
  const std::string_view lag_head = "event: lagged\ndata: {\"event\":\"lagged\",\"skipped\":";
  for (;;) {
    const auto line_end = rest.find("\r\n");
    ASSERT_NE(line_end, std::string_view::npos);
    const std::size_t size = std::stoul(std::string(rest.substr(0, line_end)), nullptr, 16);
    if (size == 0) break;
    ASSERT_GE(rest.size(), line_end + 2 + size + 2);
    const std::string_view msg = rest.substr(line_end + 2, size);
    rest.remove_prefix(line_end + 2 + size + 2);
    ASSERT_TRUE(msg.ends_with("\n\n"));
    if (msg.starts_with(lag_head)) {
      ++lags;
      const std::string_view count = msg.substr(lag_head.size(), msg.size() - lag_head.size() - 3);
      ASSERT_EQ(msg.substr(lag_head.size() + count.size()), "}\n\n");
      expected += std::stoull(std::string(count));
      continue;
    }
    ASSERT_TRUE(msg.starts_with("data: {\"type\":\"output_delta\"")) << msg.substr(0, 80);
    const auto text = msg.find("\"text\":\"d");
    ASSERT_NE(text, std::string_view::npos);
    ASSERT_EQ(std::stoull(std::string(msg.substr(text + 9, 6))), expected) << msg.substr(0, 80);
    ++expected;
  }
  EXPECT_EQ(expected, std::uint64_t(kEvents));
  EXPECT_GE(lags, 1);
}

/// Every "e<n>\n" piece of a stream's raw bytes, in order.
std::vector<int> pieces_of(const std::string& raw, int* keep_alives) {
  std::vector<int> out;
  static const std::regex piece("e([0-9]+)\n");
  for (std::sregex_iterator it(raw.begin(), raw.end(), piece), end; it != end; ++it) out.push_back(std::stoi((*it)[1]));
  *keep_alives = 0;
  for (auto pos = raw.find(":k\n"); pos != std::string::npos; pos = raw.find(":k\n", pos + 1)) ++*keep_alives;
  return out;
}

TEST_F(HttpServerTest, EventStreamUnderATimerFiringOnEveryEventLosesNone) {
  // The keep-alive falls due every millisecond, so it is due together with
  // events again and again; no event may give way to it.
  Client c(port);
  c.set_timeout(10s);
  c.send("GET /queue HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(c.read_until("\r\n\r\n"));
  constexpr int kEvents = 5000;
  std::thread publisher([this] {
    // Bursts of 1 to 16 events, each after a pause about as long as the
    // keep-alive interval.
    for (int i = 0; i < kEvents; ++i) {
      queue->push("e" + std::to_string(i) + "\n");
      if ((i * 7919) % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(700 + (i * 131) % 700));
    }
  });
  // Every event arrives; then, the stream being idle, a keep-alive does too
  // (however busy a slow build kept the stream before), and only then does
  // the stream end.
  const bool all_arrived = c.read_until("e" + std::to_string(kEvents - 1) + "\n");
  publisher.join();
  ASSERT_TRUE(all_arrived);
  ASSERT_TRUE(c.read_until(":k\n"));
  queue->finish();
  ASSERT_TRUE(c.read_to_end());
  int keep_alives = 0;
  std::vector<int> got = pieces_of(c.buffer, &keep_alives);
  ASSERT_EQ(got.size(), std::size_t(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(got[i], i);
  EXPECT_GT(keep_alives, 0);
}

TEST_F(HttpServerTest, SessionStreamWithFrequentKeepAliveLosesNoEvent) {
  router->add("GET", "/fast/{id}", {.path_text = true}, [state = AppState::make(store)](RouteCall& c) {
    return stream::open_stream(feed_subscribe(state), c.path_text, 1ms);
  });
  start(HttpServer::Options{});
  Client c(port);
  c.send("GET /fast/s1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(c.read_until("\r\n\r\n"));
  for (int i = 0; i < 500; ++i) {
    if (i % 10 == 0) std::this_thread::sleep_for(2ms);
    publish(i);
    ASSERT_TRUE(c.read_until("\"text\":\"d" + std::to_string(i) + "\"")) << i;
  }
  EXPECT_NE(c.buffer.find(":\n\n"), std::string::npos);
}

// The bounds the dashboard server runs with, given none: generous enough for
// any honest client (the tests above set far shorter ones).
TEST(HttpServerOptionsTest, ServerGivenNoBoundsUsesTheDefaults) {
  const HttpServer::Options defaults;
  EXPECT_EQ(defaults.header_timeout, 30s);
  EXPECT_EQ(defaults.body_min_rate, 1024u);
  EXPECT_EQ(defaults.body_rate_grace, 5s);
  EXPECT_EQ(defaults.body_timeout, 30s);
  EXPECT_EQ(defaults.idle_timeout, 75s);

  const HttpServer server(std::make_shared<Router>());
  const HttpServer::Options& used = server.options();
  EXPECT_EQ(used.header_timeout, defaults.header_timeout);
  EXPECT_EQ(used.body_min_rate, defaults.body_min_rate);
  EXPECT_EQ(used.body_rate_grace, defaults.body_rate_grace);
  EXPECT_EQ(used.body_timeout, defaults.body_timeout);
  EXPECT_EQ(used.idle_timeout, defaults.idle_timeout);
  EXPECT_EQ(used.body_limit, kBodyLimit);
  EXPECT_EQ(used.header_limit, 8192u);
  EXPECT_EQ(defaults.write_timeout, 30s);
  EXPECT_EQ(used.write_timeout, defaults.write_timeout);
  EXPECT_EQ(used.max_feeds, 0u);  // half the connection cap once started
  EXPECT_EQ(used.send_budget, 256u << 20);
  EXPECT_EQ(used.small_answer, 64u << 10);
}

// A peer that takes nothing of what is written to it (pipelined answers, an
// event stream, a WebSocket feed) is closed after the write bound; a peer
// that takes the same steadily, for longer than the bound in all, is not
// cut. (The system wakes a blocked writer only once a good part of its send
// buffer has gone, so "steadily" means megabytes per second here.)
TEST_F(HttpServerTest, APeerThatTakesNothingIsClosedAfterTheWriteBound) {
  auto options = HttpServer::Options{};
  options.write_timeout = 1s;
  start(options);
  constexpr int kMiBs = 12;  // far more than the system buffers of a peer that does not read
  const std::string big = "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Kind {
    const char* name;
    std::function<void(Client&)> open;
    const char* last;  // what the steady reader sees last
  };
  const Kind kinds[] = {
      {"pipelined answers", [&](Client& c) {
         std::string requests;
         for (int i = 0; i < kMiBs; ++i) requests += big;
         c.send(requests + "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
       }, "world"},
      {"event stream", [&](Client& c) { open_stream(c); }, "\"text\":\"last\""},
      {"WebSocket", [&](Client& c) { open_subscribed_ws(c); }, "\"text\":\"last\""},
  };
  std::vector<std::unique_ptr<Client>> idle, steady;
  for (const auto& k : kinds) {
    for (auto* group : {&idle, &steady}) {
      group->push_back(std::make_unique<Client>(port));
      k.open(*group->back());
    }
  }
  ASSERT_EQ(server->connection_count(), 6u);
  for (int i = 0; i < kMiBs; ++i)
    store.with_write([&](SessionMap& m) {
      m.at("s1").event_tx.send(sdk::AgentEvent::OutputDelta{"a", std::string(1u << 20, 'x'), sdk::Timestamp{1, 0}});
    });
  store.with_write([&](SessionMap& m) {
    m.at("s1").event_tx.send(sdk::AgentEvent::OutputDelta{"a", "last", sdk::Timestamp{1, 0}});
  });

  // The steady readers take at most 64 KiB every 8 ms: 1.5 s or more for
  // all of it.
  std::vector<std::future<bool>> readers;
  for (std::size_t i = 0; i < steady.size(); ++i)
    readers.push_back(std::async(std::launch::async, [&c = *steady[i], last = std::string_view(kinds[i].last)] {
      std::string tail;  // the last bytes read, where `last` may begin
      for (;;) {
        char chunk[65536];
        const ssize_t n = ::recv(c.fd(), chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        tail.append(chunk, static_cast<std::size_t>(n));
        if (tail.find(last) != std::string::npos) return true;
        tail.erase(0, tail.size() - std::min(tail.size(), last.size()));
        std::this_thread::sleep_for(8ms);
      }
    }));
  for (int i = 0; i < 500 && server->connection_count() > 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->connection_count(), 3u) << "the peers that take nothing are still open";
  for (std::size_t i = 0; i < readers.size(); ++i) EXPECT_TRUE(readers[i].get()) << kinds[i].name;

  // The steady ones are still served.
  steady[0]->send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(steady[0]->read_until("world"));
  publish(9);
  EXPECT_TRUE(steady[1]->read_until("\"text\":\"d9\""));
  EXPECT_TRUE(steady[2]->read_until("\"text\":\"d9\""));
}

// Live feeds may hold only their share of the connection cap: one past it
// is refused with 503 and a JSON body before the stream starts or the
// protocol switches, the refused connection still serves plain requests,
// and a feed that ends gives its place back.
TEST_F(HttpServerTest, FeedsPastTheirShareOfTheCapAreRefused) {
  auto options = HttpServer::Options{};
  options.max_connections = 6;
  start(options);
  ASSERT_EQ(server->max_feeds(), 3u);  // half the cap
  auto sse = std::make_unique<Client>(port);
  open_stream(*sse);
  Client ws(port);
  open_subscribed_ws(ws);
  Client sse2(port);
  open_stream(sse2);
  for (const char* request : {kUpgrade, "GET /stream/s1 HTTP/1.1\r\nHost: localhost\r\n\r\n"}) {
    Client refused(port);
    refused.send(request);
    ASSERT_TRUE(refused.read_until("}")) << refused.buffer;
    EXPECT_EQ(refused.buffer.rfind("HTTP/1.1 503", 0), 0u) << refused.buffer;
    EXPECT_NE(refused.buffer.find(": application/json\r\n"), std::string::npos) << refused.buffer;
    EXPECT_NE(refused.buffer.find("\r\n\r\n{\"error\":\"Too many live feeds are open; try again later\"}"),
              std::string::npos)
        << refused.buffer;
    refused.buffer.clear();
    refused.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(refused.read_until("world"));
  }
  sse.reset();
  for (int i = 0; i < 500 && server->connection_count() > 2; ++i) std::this_thread::sleep_for(10ms);
  Client again(port);
  open_subscribed_ws(again);
  publish(4);
  int op = 0;
  std::string payload;
  ASSERT_TRUE(read_ws_frame(again, op, payload));
  EXPECT_NE(payload.find("\"text\":\"d4\""), std::string::npos) << payload;
}

TEST_F(HttpServerTest, SecondBindOnSamePortIsAddressInUse) {
  HttpServer other(std::make_shared<Router>());
  auto outcome = other.bind(port);
  EXPECT_EQ(outcome.status, HttpServer::BindStatus::AddressInUse);
  EXPECT_FALSE(outcome.message.empty());
}

// While the server runs no other socket binds [::1] or [::] at its port,
// whatever its options, and a connection to [::1] there is refused at once
// (a browser then tries 127.0.0.1 for `localhost`). Once the server has
// closed, the port is free there again.
TEST_F(HttpServerTest, NoOtherSocketTakesTheIPv6LoopbackAtItsPort) {
  using namespace testing_support;
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  const auto errors = try_ipv6_binds(port);
  for (std::size_t i = 0; i < std::size(kIpv6Binds); ++i)
    EXPECT_EQ(errors.of[i], EADDRINUSE) << describe(kIpv6Binds[i], errors.of[i]);
  EXPECT_EQ(connect_ipv6_loopback(port), ECONNREFUSED);

  server->shutdown(1s);
  const int fd = bind_ipv6(kIpv6Binds[0], port, /*listen_too=*/true);
  EXPECT_GE(fd, 0) << std::strerror(-fd);
  if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace zevra::server
