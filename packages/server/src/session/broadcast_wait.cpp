#include "session/broadcast_wait.hpp"

#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace zevra::server {

namespace {
// A one-slot wake-up signal that the sending thread may poke at any time.
using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace

boost::asio::awaitable<BroadcastRecv> async_recv(EventBroadcastReceiver& rx) {
  BroadcastRecv r = rx.try_recv();
  if (r.kind != BroadcastRecv::Kind::Empty) co_return r;

  auto executor = co_await boost::asio::this_coro::executor;
  // Shared with the waker, which may run on the sender's thread after this
  // wait has been cancelled.
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  for (;;) {
    rx.set_waker([wake] { wake->try_send(boost::system::error_code{}); });
    try {
      co_await wake->async_receive(boost::asio::use_awaitable);
    } catch (...) {
      rx.clear_waker();
      throw;
    }
    r = rx.try_recv();
    if (r.kind != BroadcastRecv::Kind::Empty) co_return r;
  }
}

}  // namespace zevra::server
