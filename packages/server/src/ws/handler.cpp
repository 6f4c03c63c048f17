/*
 * Runs the /ws protocol for one connection as a state machine: each incoming frame or feed item
 * becomes a Step holding the text frames to send and the flags that end the connection, while the
 * socket itself stays with the HTTP server. on_text handles only the subscribe handshake until
 * live_ is set, and afterwards only pause, resume and unsubscribe. next_feed_item takes one item
 * at a time from the receiver and passes it through on_feed. ws_handler builds each connection
 * from feed_subscribe and intervention_offer, and the offer closure is what reaches the session
 * store.
 */
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/uuid.hpp"
#include "routes/route_table.hpp"
#include "support/json_reading.hpp"
#include "ws/ws_feed.hpp"

namespace zevra::server {

namespace {

const char* const kSubscribeHint = "send action:subscribe with session_id";

std::string frame(const sdk::Json& v) { return sdk::to_json_text(v); }

// An empty view means "no action": the member is missing or is not a string. Such a frame matches
// no branch below. The view points into v, so it must not outlive the parsed value.
std::string_view action_of(const sdk::Json& v) {
  const sdk::Json* a = sdk::find_member(v, "action");
  if (!a) return {};
  auto s = sdk::read_string(*a);
  return s ? *s : std::string_view{};
}

}  // namespace

WsConnection::Step WsConnection::on_text(std::string_view text) {
  Step step;
  auto parsed = sdk::parse_json(text, kBodyReading);
  if (!parsed) return step;  // not JSON: no reply
  const sdk::Json& v = *parsed;
  std::string_view action = action_of(v);

  // The handshake: until a subscription succeeds, every JSON frame that is not a subscribe
  // carrying a string session_id gets the error hint.
  if (!live_) {
    const sdk::Json* sid = sdk::find_member(v, "session_id");
    auto id = sid ? sdk::read_string(*sid) : std::nullopt;
    if (action != "subscribe" || !id) {
      step.frames.push_back(frame({{"event", "error"}, {"message", kSubscribeHint}}));
      return step;
    }
    // The acknowledgement is queued before subscribe_ is tried. A subscribe to an unknown id
    // therefore still sends "subscribed" first, and then ends the connection.
    step.frames.push_back(frame({{"event", "subscribed"}, {"session_id", std::string(*id)}}));
    auto rx = subscribe_(*id);
    if (!rx) {
      step.end = true;
      return step;
    }
    // live_ is set only once the receiver is held, so that later text frames reach the command
    // branch below.
    rx_ = std::move(*rx);
    session_id_ = std::string(*id);
    live_ = true;
    return step;
  }

  // Any other action, a repeated subscribe included, gives an empty step, and the connection stays
  // open.
  if (action == "pause") offer_(session_id_, true);
  else if (action == "resume") offer_(session_id_, false);
  else if (action == "unsubscribe") step.end = true;
  return step;
}

WsConnection::Step WsConnection::on_other_frame() {
  Step step;
  step.end = live_;
  return step;
}

WsConnection::Step WsConnection::on_feed(const BroadcastRecv& item) const {
  Step step;
  switch (item.kind) {
    case BroadcastRecv::Kind::Event: {
      std::string text;
      // An event that fails to serialize still sends a frame, as empty text. end_if_unsent has the
      // connection dropped if that frame cannot be sent.
      if (item.event && !item.event->serialize_text(text)) text.clear();
      step.frames.push_back(std::move(text));
      step.end_if_unsent = true;
      break;
    }
    case BroadcastRecv::Kind::Lagged:
      step.frames.push_back(frame({{"event", "lagged"}, {"skipped", item.skipped}}));
      break;
    case BroadcastRecv::Kind::Empty:
      break;
    case BroadcastRecv::Kind::Closed:
      step.end = true;
      break;
  }
  return step;
}

std::optional<WsConnection::Step> WsConnection::next_feed_item() {
  BroadcastRecv item = rx_.try_recv();
  // Empty yields nullopt, which tells the caller the feed is drained for now. A Closed item still
  // yields a step, and that step ends the connection.
  if (item.kind == BroadcastRecv::Kind::Empty) return std::nullopt;
  return on_feed(item);
}

InterventionOffer intervention_offer(const AppState& state) {
  // The lambda captures the store handle by value, so the offer does not depend on the AppState
  // reference after this call returns.
  return [store = state.session_store](std::string_view id, bool pause) {
    auto sessions = store.read();
    auto it = sessions->find(id);
    if (it == sessions->end()) return;
    // Each pause gets a fresh v4 id; a resume carries no data.
    sdk::Intervention iv = pause ? sdk::Intervention(sdk::Intervention::Pause{"WebSocket pause", sdk::Uuid::new_v4()})
                                 : sdk::Intervention(sdk::Intervention::Resume{});
    (void)it->second.intervention_tx.try_send(std::move(iv));  // nothing receives: the offer is dropped
  };
}

HttpResponse ws_handler(const AppState& state) {
  HttpResponse r;
  // 101 is Switching Protocols; the websocket member tells the server to hand the connection to
  // the WsConnection.
  r.status = 101;
  r.websocket = std::make_shared<WsConnection>(feed_subscribe(state), intervention_offer(state));
  return r;
}

std::vector<GroupRoute> ws_routes() {
  return {{"GET", "/ws", [](const AppState& s, RouteCall&) { return ws_handler(s); }}};
}

}  // namespace zevra::server
