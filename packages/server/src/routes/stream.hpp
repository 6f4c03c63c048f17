#pragma once
// The Server-Sent Events stream of one session's live events.
//
// The route answers 200 "text/event-stream" and the HTTP server writes the
// body from the stream: one "data: <event JSON>\n\n" message per event; when
// the listener fell so far behind that it lost the oldest events, a message
// of the type "lagged" whose data is {"event":"lagged","skipped":N} (as the
// WebSocket feed says it), before the oldest event still held; the end of
// the body when the channel closes, and the keep-alive comment ":\n\n" after
// every 15 seconds without a message.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/event_stream.hpp"
#include "http/http_response.hpp"
#include "routes/live_feed.hpp"
#include "session/broadcast.hpp"
#include "state/app_state.hpp"

namespace zevra::server {

class SseStream final : public EventStream {
 public:
  static constexpr std::chrono::seconds kKeepAliveInterval{15};
  static constexpr std::string_view kKeepAlive = ":\n\n";

  explicit SseStream(EventBroadcastReceiver rx,
                     std::chrono::milliseconds keep_alive = kKeepAliveInterval)
      : rx_(std::move(rx)), keep_alive_(keep_alive) {}

  /// "data: <json>\n\n", or the bare "\n" when the event has no JSON text.
  static std::string message_for(const sdk::AgentEvent& event);

  /// "event: lagged\ndata: {"event":"lagged","skipped":N}\n\n".
  static std::string lag_message(std::uint64_t skipped);

  /// The next message: an event, a lag, or the end of the body once the
  /// channel is closed.
  Item next() override;
  void notify(std::function<void()> waker) override { rx_.set_waker(std::move(waker)); }
  std::chrono::milliseconds keep_alive_interval() const override { return keep_alive_; }
  std::string_view keep_alive_text() const override { return kKeepAlive; }

 private:
  EventBroadcastReceiver rx_;
  std::chrono::milliseconds keep_alive_;
};

namespace stream {

/// The event-stream answer for the session `id`: subscribed to its live feed,
/// or, for an unknown id, a stream that ends at once.
HttpResponse open_stream(const FeedSubscribe& subscribe, std::string_view id,
                         std::chrono::milliseconds keep_alive = SseStream::kKeepAliveInterval);

/// GET /api/v1/sessions/{id}/stream.
HttpResponse session_stream(const AppState& state, const std::string& id);

}  // namespace stream

}  // namespace zevra::server
