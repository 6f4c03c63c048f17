#pragma once
// How the live feeds reach a session's events: a subscribe function, so a
// feed needs nothing else of the application.

#include <functional>
#include <optional>
#include <string_view>

#include "session/broadcast.hpp"
#include "state/app_state.hpp"

namespace zevra::server {

/// A new receiver of the live feed of the session `id`, or nullopt when no
/// such session exists.
using FeedSubscribe = std::function<std::optional<EventBroadcastReceiver>(std::string_view id)>;

/// Subscribes under the store's read lock, held only for the lookup.
FeedSubscribe feed_subscribe(const AppState& state);

}  // namespace zevra::server
