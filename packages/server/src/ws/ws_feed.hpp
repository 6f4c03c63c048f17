#pragma once
// The WebSocket live feed on /ws: the protocol of one connection, apart from
// the socket itself (which the HTTP server drives).
//
//   client: {"action":"subscribe","session_id":ID}
//   server: {"event":"subscribed","session_id":ID}, then every event of the
//           session as its JSON text, {"event":"lagged","skipped":N} when the
//           connection fell behind its feed
//   client: {"action":"pause"} / {"action":"resume"} offer an intervention to
//           the session; {"action":"unsubscribe"} ends the connection
//
// Before the subscription other JSON gets {"event":"error","message":"send
// action:subscribe with session_id"}, and text that is not JSON nothing. A
// subscription to an unknown id ends the connection after "subscribed".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.hpp"
#include "session/broadcast.hpp"
#include "http/http_response.hpp"

namespace zevra::server {

class WsConnection {
 public:
  explicit WsConnection(AppState state) : state_(std::move(state)) {}

  /// What to do after one input: frames to send (in order), and whether the
  /// connection ends afterwards. When `end_if_unsent` is set, a frame that
  /// cannot be sent ends the connection; other failed sends are ignored.
  struct Step {
    std::vector<std::string> frames;
    bool end = false;
    bool end_if_unsent = false;
  };

  /// A text frame from the client.
  Step on_text(std::string_view text);
  /// A binary, ping, pong or close frame from the client: ignored before the
  /// subscription, the end of the connection afterwards.
  Step on_other_frame() const;
  /// One item of the subscribed feed.
  Step on_feed(const BroadcastRecv& item) const;

  bool live() const { return live_; }
  const std::string& session_id() const { return session_id_; }
  EventBroadcastReceiver& receiver() { return rx_; }

 private:
  void offer(bool pause) const;

  AppState state_;
  bool live_ = false;
  std::string session_id_;
  EventBroadcastReceiver rx_;
};

/// GET /ws: the upgrade answer whose connection runs a WsConnection.
HttpResponse ws_handler(const AppState& state);

}  // namespace zevra::server
