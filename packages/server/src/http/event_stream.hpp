#pragma once
// The body of an open-ended event-stream answer, as the HTTP server pulls it.
//
// The server asks next() for the next piece of the body; when it gives
// Pending, the server registers a waker with notify() and asks again once the
// waker ran (or the keep-alive interval passed: then it sends
// keep_alive_text()). A piece next() has given is always written, so nothing
// the stream hands out is lost.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zevra::server {

class EventStream {
 public:
  struct Item {
    enum class Kind { Text, Pending, End };
    Kind kind = Kind::Pending;
    std::string text;  // Text: the bytes to write
  };

  virtual ~EventStream() = default;

  /// The next piece of the body, without waiting.
  virtual Item next() = 0;
  /// Calls `waker` once, as soon as next() may give something other than
  /// Pending: at once when that is so already, otherwise later on any thread.
  /// The waker must not block; it may run after the stream is gone.
  virtual void notify(std::function<void()> waker) = 0;
  /// The longest silence before keep_alive_text() is written; the clock
  /// restarts after every piece and every keep-alive.
  virtual std::chrono::milliseconds keep_alive_interval() const = 0;
  virtual std::string_view keep_alive_text() const = 0;
};

}  // namespace zevra::server
