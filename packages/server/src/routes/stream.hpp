#pragma once
// The Server-Sent Events stream of one session's live events.
//
// The route answers 200 "text/event-stream" and the HTTP server writes the
// body from the stream's receiver: one "data: <event JSON>\n\n" message per
// event, nothing for a lag (the listener just misses the oldest events), the
// end of the body when the channel closes, and the keep-alive comment ":\n\n"
// after every 15 seconds without a message.

#include <chrono>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "session/broadcast.hpp"
#include "http/http_response.hpp"

namespace zevra::server {

class SseStream {
 public:
  static constexpr std::chrono::seconds kKeepAliveInterval{15};
  static constexpr std::string_view kKeepAlive = ":\n\n";

  explicit SseStream(EventBroadcastReceiver rx) : rx_(std::move(rx)) {}

  /// What the body gets for one received item.
  struct Step {
    enum class Kind { Send, Skip, End };
    Kind kind = Kind::Skip;
    std::string text;
  };
  static Step step_for(const BroadcastRecv& item);
  /// "data: <json>\n\n", or the bare "\n" when the event has no JSON text.
  static std::string message_for(const sdk::AgentEvent& event);

  EventBroadcastReceiver& receiver() { return rx_; }

 private:
  EventBroadcastReceiver rx_;
};

namespace stream {

/// GET /api/v1/sessions/{id}/stream: subscribes to the session's live feed
/// (or, for an unknown id, to a channel already closed, so the stream ends at
/// once) and answers with the event stream.
HttpResponse session_stream(const AppState& state, const std::string& id);

}  // namespace stream

}  // namespace zevra::server
