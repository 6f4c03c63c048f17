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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_response.hpp"
#include "http/websocket_session.hpp"
#include "routes/live_feed.hpp"
#include "session/broadcast.hpp"
#include "state/app_state.hpp"

namespace zevra::server {

/// Offers a pause (true) or a resume (false) to the session `id`, without
/// waiting; nothing happens when the session is gone or the offer fails.
using InterventionOffer = std::function<void(std::string_view id, bool pause)>;

class WsConnection final : public WebSocketSession {
 public:
  WsConnection(FeedSubscribe subscribe, InterventionOffer offer)
      : subscribe_(std::move(subscribe)), offer_(std::move(offer)) {}

  Step on_text(std::string_view text) override;
  /// Ignored before the subscription, the end of the connection afterwards.
  Step on_other_frame() override;
  bool live() const override { return live_; }
  std::optional<Step> next_feed_item() override;
  void notify_feed(std::function<void()> waker) override { rx_.set_waker(std::move(waker)); }

  /// The step for one item of the subscribed feed.
  Step on_feed(const BroadcastRecv& item) const;

  const std::string& session_id() const { return session_id_; }
  EventBroadcastReceiver& receiver() { return rx_; }

 private:
  FeedSubscribe subscribe_;
  InterventionOffer offer_;
  bool live_ = false;
  std::string session_id_;
  EventBroadcastReceiver rx_;
};

/// The offer function over the state's store: the session is looked up under
/// the store's read lock, held only for the lookup and the try-send.
InterventionOffer intervention_offer(const AppState& state);

/// GET /ws: the upgrade answer whose connection runs a WsConnection.
HttpResponse ws_handler(const AppState& state);

}  // namespace zevra::server
