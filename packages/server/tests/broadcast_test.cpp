#include "session/broadcast.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace zevra::server {
namespace {

using Kind = BroadcastRecv::Kind;

// An event that carries its number in the text, so order can be checked.
sdk::AgentEvent numbered(int n) {
  return sdk::AgentEvent::OutputDelta{"agent", std::to_string(n), sdk::Timestamp{1700000000, 0}};
}

int number_of(const BroadcastRecv& r) {
  EXPECT_EQ(r.kind, Kind::Event);
  if (!r.event) return -1;
  const auto* d = r.event->get_if<sdk::AgentEvent::OutputDelta>();
  return d ? std::stoi(d->text) : -1;
}

TEST(Broadcast, EventsBeforeSubscribingAreNeverSeen) {
  EventBroadcastSender tx;
  EXPECT_EQ(tx.send(numbered(1)), 0u);  // nobody listening
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().kind, Kind::Empty);
  EXPECT_EQ(tx.send(numbered(2)), 1u);
  EXPECT_EQ(number_of(rx.try_recv()), 2);
  EXPECT_EQ(rx.try_recv().kind, Kind::Empty);
}

TEST(Broadcast, EveryListenerGetsEveryEventInOrder) {
  EventBroadcastSender tx;
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tx.send(numbered(i)), 2u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(number_of(a.try_recv()), i);
    EXPECT_EQ(number_of(b.try_recv()), i);
  }
  EXPECT_EQ(a.try_recv().kind, Kind::Empty);
  EXPECT_EQ(b.try_recv().kind, Kind::Empty);
}

TEST(Broadcast, SlowListenerIsToldHowManyItLostAndGoesOnFromTheOldestHeld) {
  struct Case {
    int sent;
    std::uint64_t lost;
  };
  for (const Case c : {Case{256, 0}, Case{257, 1}, Case{300, 44}, Case{1000, 744}}) {
    SCOPED_TRACE(c.sent);
    EventBroadcastSender tx(256);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) {
      tx.send(numbered(i));
      EXPECT_EQ(number_of(fast.try_recv()), i);  // a keeping-up listener loses nothing
    }
    int expect = 0;
    if (c.lost > 0) {
      const auto r = slow.try_recv();
      ASSERT_EQ(r.kind, Kind::Lagged);
      EXPECT_EQ(r.skipped, c.lost);
      expect = static_cast<int>(c.lost);
    }
    for (; expect < c.sent; ++expect) ASSERT_EQ(number_of(slow.try_recv()), expect);
    EXPECT_EQ(slow.try_recv().kind, Kind::Empty);
  }
}

TEST(Broadcast, ClosingDeliversWhatIsQueuedThenReportsClosed) {
  auto tx = std::make_unique<EventBroadcastSender>();
  auto a = tx->subscribe();
  auto b = tx->subscribe();
  tx->send(numbered(7));
  tx->send(numbered(8));
  EXPECT_EQ(number_of(b.try_recv()), 7);
  tx.reset();  // the session record is gone
  EXPECT_EQ(number_of(a.try_recv()), 7);
  EXPECT_EQ(number_of(a.try_recv()), 8);
  EXPECT_EQ(a.try_recv().kind, Kind::Closed);
  EXPECT_EQ(a.try_recv().kind, Kind::Closed);
  EXPECT_EQ(number_of(b.try_recv()), 8);
  EXPECT_EQ(b.try_recv().kind, Kind::Closed);
}

TEST(Broadcast, ReceiverOfAChannelWithoutSenderIsClosedAtOnce) {
  auto [tx, rx] = EventBroadcastSender::channel(16);
  tx.close();
  EXPECT_EQ(rx.try_recv().kind, Kind::Closed);
  EventBroadcastReceiver detached;
  EXPECT_EQ(detached.try_recv().kind, Kind::Closed);
}

TEST(Broadcast, ReceiverCountFollowsSubscriptions) {
  EventBroadcastSender tx;
  EXPECT_EQ(tx.receiver_count(), 0u);
  {
    auto a = tx.subscribe();
    auto b = std::move(a);  // a moved-from receiver does not count twice
    EXPECT_EQ(tx.receiver_count(), 1u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(numbered(1)), 0u);
}

TEST(Broadcast, WakerFiresOnceWhenSomethingArrivesOrTheChannelCloses) {
  EventBroadcastSender tx;
  auto rx = tx.subscribe();
  int fired = 0;
  rx.set_waker([&] { ++fired; });
  EXPECT_EQ(fired, 0);
  tx.send(numbered(1));
  tx.send(numbered(2));
  EXPECT_EQ(fired, 1);  // one-shot
  rx.set_waker([&] { ++fired; });
  EXPECT_EQ(fired, 2);  // already ready: fires at once
  EXPECT_EQ(number_of(rx.try_recv()), 1);
  EXPECT_EQ(number_of(rx.try_recv()), 2);
  rx.set_waker([&] { ++fired; });
  rx.clear_waker();
  tx.send(numbered(3));
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(number_of(rx.try_recv()), 3);
  rx.set_waker([&] { ++fired; });
  tx.close();
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace zevra::server
