/*
 * Tests for the event broadcast channel. An EventBroadcastSender hands each sent event to every
 * receiver subscribed at that moment. Each receiver pulls with try_recv and gets Event, Lagged
 * (with a skipped count), Empty or Closed. numbered() and number_of() put a number in each event's
 * text so order can be checked, and sized() pads an event to an exact session-file size so byte
 * bounds are hit exactly. The tests cover subscription timing, lag under a count or byte bound,
 * draining after the sender goes, receiver counting and the one-shot waker.
 */
#include "session/broadcast.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_writer.hpp"

namespace zevra::server {
namespace {

using Kind = BroadcastRecv::Kind;

// An event that carries its number in the text, so order can be checked.
sdk::AgentEvent numbered(int n) {
  // The fixed timestamp makes numbered events differ only in their text, the number itself.
  return sdk::AgentEvent::OutputDelta{"agent", std::to_string(n), sdk::Timestamp{1700000000, 0}};
}

// Returns -1 instead of dereferencing when the item holds no event or not an OutputDelta, so a
// wrong kind fails both the EXPECT here and the caller's comparison without crashing.
int number_of(const BroadcastRecv& r) {
  EXPECT_EQ(r.kind, Kind::Event);
  if (!r.event) return -1;
  const auto* d = r.event->get_if<sdk::AgentEvent::OutputDelta>();
  return d ? std::stoi(d->text) : -1;
}

// A listener that never read, after events 0 to sent-1: told that it lost
// the `lost` oldest (when it lost any), then given the rest in order, then
// nothing.
void expect_lost_then_the_rest(EventBroadcastReceiver& slow, std::uint64_t lost, int sent) {
  if (lost > 0) {
    const auto r = slow.try_recv();
    ASSERT_EQ(r.kind, Kind::Lagged);
    EXPECT_EQ(r.skipped, lost);
  }
  // Reading starts at `lost` because the oldest held event is the first one not dropped: with 300
  // sent and 44 lost, the reads yield 44 through 299.
  for (int i = static_cast<int>(lost); i < sent; ++i) ASSERT_EQ(number_of(slow.try_recv()), i);
  EXPECT_EQ(slow.try_recv().kind, Kind::Empty);
}

TEST(Broadcast, EventsBeforeSubscribingAreNeverSeen) {
  EventBroadcastSender tx;
  // send returns how many receivers it reached, so 0 here and 1 once rx exists.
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
  // With room for 256 events, the loss is sent minus 256 once past the bound: 257 loses 1, 300
  // loses 44, 1000 loses 744, and exactly 256 loses none.
  for (const Case c : {Case{256, 0}, Case{257, 1}, Case{300, 44}, Case{1000, 744}}) {
    SCOPED_TRACE(c.sent);
    // Only the count bound is passed here, so these cases exercise lag by count.
    EventBroadcastSender tx(256);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) {
      tx.send(numbered(i));
      EXPECT_EQ(number_of(fast.try_recv()), i);  // a keeping-up listener loses nothing
    }
    expect_lost_then_the_rest(slow, c.lost, c.sent);
  }
}

// An event numbered `n` that takes `bytes` as written in a session file.
sdk::AgentEvent sized(int n, std::size_t bytes) {
  std::string number = std::to_string(n);
  // Zero-padding to six digits gives every number text the same length, so base below is the same
  // for each n, and std::stoi in number_of still reads the number back.
  number.insert(0, 6 - number.size(), '0');  // every number as wide
  const auto with_text = [](std::string text) {
    return sdk::AgentEvent{sdk::AgentEvent::OutputDelta{"agent", std::move(text), sdk::Timestamp{1700000000, 0}}};
  };
  // base is the file size of the bare numbered event; appending bytes - base filler characters is
  // meant to make the file size exactly `bytes`, which the EXPECT two lines down confirms.
  const std::size_t base = event_file_bytes(with_text(number));
  // bytes must be at least base, or bytes - base would wrap around as an unsigned value.
  EXPECT_GE(bytes, base);
  sdk::AgentEvent e = with_text(number + std::string(bytes - base, 'x'));
  EXPECT_EQ(event_file_bytes(e), bytes);
  return e;
}

TEST(Broadcast, ASessionsFeedHoldsNoMoreThan32MiBOfItsNewestEvents) {
  // 256 events of 1.9 MB: only 17 fit in 32 MiB (17.66 of them would).
  SessionState s = new_session("s1", "task", "agent", "preset");
  auto slow = s.event_tx.subscribe();
  auto fast = s.event_tx.subscribe();
  constexpr std::size_t kSize = 1'900'000;
  for (int i = 0; i < 256; ++i) {
    // store_event is what puts the event on s.event_tx, so the bound checked here is the one the
    // session's channel was created with. 32 MiB is 33,554,432 bytes, and 33,554,432 / 1,900,000 ≈
    // 17.66.
    store_event(s, sized(i, kSize));
    ASSERT_EQ(number_of(fast.try_recv()), i);  // a listener that keeps up loses nothing
  }
  expect_lost_then_the_rest(slow, 256 - 17, 256);  // 17 events of 1.9 MB fit in 32 MiB
}

TEST(Broadcast, ChannelHoldsTheNewestEventsThatFitItsBytesAndAlwaysTheNewest) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::size_t max_bytes;
    std::vector<std::size_t> sizes;  // of the events sent, in order
    std::uint64_t lost;              // oldest ones a listener that never read loses
  };
  const std::vector<std::size_t> four(4, 1000);
  const std::vector<std::size_t> five(5, 1000);
  // Four 1000-byte events total 4000, so a 4000 bound keeps all of them and 3999 drops the oldest.
  // For 1000,1000,1000,3000, keeping the newest means dropping two to reach 1000+3000=4000, and
  // 3001 forces a third drop. An event larger than the bound is still held while it is the newest.
  const Case cases[] = {
      {"exactly at the bound", 256, 4000, four, 0},
      {"a byte under it", 256, 3999, four, 1},
      {"a byte over it", 256, 4001, five, 1},
      {"a large event pushes out as many as it needs", 256, 4000, {1000, 1000, 1000, 3000}, 2},
      {"and one more when it needs a byte more", 256, 4000, {1000, 1000, 1000, 3001}, 3},
      {"alone larger than the bound: still held", 256, 4000, {1000, 9000}, 1},
      {"only event, larger than the bound", 256, 4000, {9000}, 0},
      {"a large event goes when a newer one comes", 256, 4000, {9000, 1000}, 1},
      {"the count bounds small events", 3, 1 << 20, five, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both bounds apply together, and whichever is exceeded drops the oldest: capacity 3 with five
    // 1000-byte events loses 2 although the byte bound is far away.
    EventBroadcastSender tx(c.capacity, c.max_bytes);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    const int sent = static_cast<int>(c.sizes.size());
    for (int i = 0; i < sent; ++i) {
      EXPECT_EQ(tx.send(sized(i, c.sizes[static_cast<std::size_t>(i)])), 2u);
      EXPECT_EQ(number_of(fast.try_recv()), i);
    }
    expect_lost_then_the_rest(slow, c.lost, sent);
  }
}

TEST(Broadcast, ClosingDeliversWhatIsQueuedThenReportsClosed) {
  auto tx = std::make_unique<EventBroadcastSender>();
  auto a = tx->subscribe();
  auto b = tx->subscribe();
  tx->send(numbered(7));
  tx->send(numbered(8));
  EXPECT_EQ(number_of(b.try_recv()), 7);
  // Destroying the sender does not discard queued events: each receiver first drains what it had
  // not read, and only then reports Closed, on every later call.
  tx.reset();  // the session record is gone
  EXPECT_EQ(number_of(a.try_recv()), 7);
  EXPECT_EQ(number_of(a.try_recv()), 8);
  EXPECT_EQ(a.try_recv().kind, Kind::Closed);
  EXPECT_EQ(a.try_recv().kind, Kind::Closed);
  EXPECT_EQ(number_of(b.try_recv()), 8);
  EXPECT_EQ(b.try_recv().kind, Kind::Closed);
}

TEST(Broadcast, ReceiverOfAChannelWithoutSenderIsClosedAtOnce) {
  // channel() makes a sender and a receiver already subscribed to it.
  auto [tx, rx] = EventBroadcastSender::channel(16);
  tx.close();
  EXPECT_EQ(rx.try_recv().kind, Kind::Closed);
  // A default-constructed receiver belongs to no sender, so it is closed from the start.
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
  // With every receiver destroyed, a send reaches nobody.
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
  // The waker is taken when it fires, so the second send does not call it again.
  EXPECT_EQ(fired, 1);  // one-shot
  rx.set_waker([&] { ++fired; });
  // Setting a waker while an event is already waiting calls it at once rather than waiting for the
  // next send.
  EXPECT_EQ(fired, 2);  // already ready: fires at once
  EXPECT_EQ(number_of(rx.try_recv()), 1);
  EXPECT_EQ(number_of(rx.try_recv()), 2);
  rx.set_waker([&] { ++fired; });
  // clear_waker removes the waker, so the send below leaves the count unchanged.
  rx.clear_waker();
  tx.send(numbered(3));
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(number_of(rx.try_recv()), 3);
  rx.set_waker([&] { ++fired; });
  // Closing the channel also fires a set waker.
  tx.close();
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace zevra::server
