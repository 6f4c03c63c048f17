/*
 * Builds the live feeds' subscribe function. It captures the session store by value and looks up
 * the id on each call.
 */
#include "routes/live_feed.hpp"


namespace zevra::server {

FeedSubscribe feed_subscribe(const AppState& state) {
  return [store = state.session_store](std::string_view id) -> std::optional<EventBroadcastReceiver> {
    auto sessions = store.read();
    auto it = sessions->find(id);
    if (it == sessions->end()) return std::nullopt;
    return it->second.event_tx.subscribe();
  };
}

}  // namespace zevra::server
