#pragma once
// Awaiting a broadcast receiver from a Boost.Asio coroutine.
//
//   for (;;) {
//     BroadcastRecv r = co_await async_recv(rx);
//     switch (r.kind) { case Event: ...; case Lagged: ...; case Closed: co_return; }
//   }
//
// async_recv never gives Empty. It supports per-operation cancellation (for
// instance as one side of `awaitable_operators::operator||`): a cancelled
// wait throws boost::system::system_error (operation aborted, or the
// channel's cancelled error) and leaves the receiver usable; no item is lost.

#include <boost/asio/awaitable.hpp>

#include "session/broadcast.hpp"

namespace zevra::server {

boost::asio::awaitable<BroadcastRecv> async_recv(EventBroadcastReceiver& rx);

}  // namespace zevra::server
