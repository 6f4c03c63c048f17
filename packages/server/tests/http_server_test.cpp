#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "state/app_state.hpp"
#include "http/http_server.hpp"
#include "session/store.hpp"
#include "routes/stream.hpp"

namespace zevra::server {
namespace {

using namespace std::chrono_literals;

/// A blocking loopback client with a receive timeout, so no test can hang.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  /// Reads until `needle` has arrived (true) or the peer closes / times out.
  bool read_until(std::string_view needle) {
    while (buffer.find(needle) == std::string::npos) {
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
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
  std::string buffer;

 private:
  int fd_;
  bool connected_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.with_write([](SessionMap& m) { m.emplace("s1", SessionState("s1", "t", "claude_code", "solo")); });
    auto router = std::make_shared<Router>();
    router->add("GET", "/hello", {}, [](RouteCall&) { return json_reply({{"hello", "world"}}); });
    router->add("PUT", "/echo", {.json_body = true}, [](RouteCall& c) { return json_reply(c.body); });
    router->add("GET", "/slow", {}, [](RouteCall&) {
      std::this_thread::sleep_for(400ms);
      return json_reply({{"slow", true}});
    });
    router->add("GET", "/stream/{id}", {.path_text = true}, [state = AppState::make(store)](RouteCall& c) {
      return stream::open_stream(feed_subscribe(state), c.path_text, 150ms);
    });
    server = std::make_unique<HttpServer>(router, HttpServer::Options{});
    ASSERT_EQ(server->bind(0).status, HttpServer::BindStatus::Bound);
    port = server->local_port().value();
    ASSERT_TRUE(server->start(2).ok());
  }
  void TearDown() override { server->shutdown(1s); }

  void publish(int i) {
    store.with_write([&](SessionMap& m) {
      m.at("s1").event_tx.send(sdk::AgentEvent::OutputDelta{"a", "d" + std::to_string(i), sdk::Timestamp{1, 0}});
    });
  }

  SessionStore store = new_store();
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
  };
  for (const auto& tc : cases) {
    Client c(port);
    c.send(tc.request);
    ASSERT_TRUE(c.read_until("\r\n\r\n")) << tc.request;
    EXPECT_EQ(c.buffer.rfind(tc.status_line, 0), 0u) << c.buffer;
  }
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

TEST_F(HttpServerTest, SecondBindOnSamePortIsAddressInUse) {
  HttpServer other(std::make_shared<Router>());
  auto outcome = other.bind(port);
  EXPECT_EQ(outcome.status, HttpServer::BindStatus::AddressInUse);
  EXPECT_FALSE(outcome.message.empty());
}

}  // namespace
}  // namespace zevra::server
