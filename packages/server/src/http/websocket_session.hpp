#pragma once
// What runs on an upgraded WebSocket connection, apart from the socket (which
// the HTTP server drives).
//
// Until live() is true the server reads the client's frames one at a time and
// hands each to on_text / on_other_frame. Once live, it also pulls the
// session's feed: next_feed_item() without waiting, and notify_feed() to be
// woken when the feed has something. Every step says which text frames to
// send and whether the connection ends.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::server {

class WebSocketSession {
 public:
  struct Step {
    std::vector<std::string> frames;  // text frames to send, in order
    bool end = false;                 // end the connection after sending
    bool end_if_unsent = false;       // a frame that cannot be sent ends the connection
  };

  virtual ~WebSocketSession() = default;

  /// A text frame from the client.
  virtual Step on_text(std::string_view text) = 0;
  /// A binary, ping, pong or close frame from the client.
  virtual Step on_other_frame() = 0;
  /// Subscribed: the feed runs beside the client's frames.
  virtual bool live() const = 0;
  /// The step for the feed's next item, or nullopt when it has none yet.
  virtual std::optional<Step> next_feed_item() = 0;
  /// Calls `waker` once, as soon as next_feed_item() may give a step: at once
  /// when that is so already, otherwise later on any thread. The waker must
  /// not block; it may run after the session is gone.
  virtual void notify_feed(std::function<void()> waker) = 0;
};

}  // namespace zevra::server
