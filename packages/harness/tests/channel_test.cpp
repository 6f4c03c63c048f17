/*
 * Tests the bounded channel returned by make_channel: exact capacity, the reasons try_send and
 * try_recv give, closing from either end, and the awaitable send and backlog wait. Coroutines run
 * on a boost::asio io_context that the test drives by hand with poll, restart and run, so a
 * waiting operation only moves forward when the test polls. The last test instead runs the context
 * on two threads while the main thread drains the channel.
 */
#include "zevra/sdk/channel.hpp"

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace zevra::sdk {
namespace {

// A false try_send result means the value was queued. For cap 3, values 0, 1 and 2 fill the
// channel, -1 gets Full, receiving 0 makes room for 99, and after rx.release() every send reports
// Closed.
TEST(Channel, CapacityIsExactAndTrySendReportsWhy) {
  for (std::size_t cap : {1u, 3u, 64u}) {
    auto [tx, rx] = make_channel<int>(cap);
    for (std::size_t i = 0; i < cap; ++i) ASSERT_FALSE(tx.try_send(static_cast<int>(i))) << cap;
    EXPECT_EQ(tx.try_send(-1), TrySendError::Full) << cap;
    EXPECT_EQ(rx.size(), cap);
    ASSERT_EQ(rx.try_recv().value, 0);
    EXPECT_FALSE(tx.try_send(99)) << "room again after one receive";
    rx.release();
    EXPECT_EQ(tx.try_send(1), TrySendError::Closed);
    EXPECT_FALSE(tx.is_open());
  }
}

// The copy is a second sender. The channel only disconnects once both the copy has left scope and
// tx is released, and values already queued still come out first, in send order.
TEST(Channel, TryRecvDrainsInOrderThenDisconnectsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<std::string>(8);
  {
    auto copy = tx;
    ASSERT_FALSE(tx.try_send("a"));
    ASSERT_FALSE(copy.try_send("b"));
  }
  ASSERT_FALSE(tx.try_send("c"));
  tx.release();
  EXPECT_EQ(rx.try_recv().value, "a");
  EXPECT_EQ(rx.try_recv().value, "b");
  EXPECT_EQ(rx.try_recv().value, "c");
  // Disconnected is reported only after the queue is empty, never in place of a queued value.
  auto end = rx.try_recv();
  EXPECT_FALSE(end.value);
  EXPECT_EQ(end.error, TryRecvError::Disconnected);
}

// Empty rather than Disconnected, because tx is still alive.
TEST(Channel, EmptyWhileASenderLives) {
  auto [tx, rx] = make_channel<int>(2);
  auto r = rx.try_recv();
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.error, TryRecvError::Empty);
}

// close() from the receiving side refuses new sends at once. The value queued before it is still
// delivered, and only then does try_recv report Disconnected.
TEST(Channel, ReceiverCloseRefusesSendsButKeepsQueuedValues) {
  auto [tx, rx] = make_channel<int>(4);
  ASSERT_FALSE(tx.try_send(1));
  rx.close();
  EXPECT_EQ(tx.try_send(2), TrySendError::Closed);
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(rx.try_recv().error, TryRecvError::Disconnected);
}

// Five sends into a channel of two: the first poll completes two sends and leaves the third
// suspended. Each round drains what is queued and polls again so a waiting send can resume. The
// cap of 10 rounds ends the loop if sends never resume.
TEST(Channel, WaitingSendResumesWhenRoomIsMade) {
  boost::asio::io_context ctx;
  auto [tx, rx] = make_channel<int>(2);
  std::vector<bool> results;
  auto producer = [](Sender<int> s, std::vector<bool>* out) -> boost::asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) out->push_back(co_await s.async_send(i));
  };
  boost::asio::co_spawn(ctx, producer(std::move(tx), &results), boost::asio::detached);
  ctx.poll();
  EXPECT_EQ(results.size(), 2u) << "the third send waits while the channel is full";
  EXPECT_EQ(rx.size(), 2u);

  std::vector<int> got;
  for (int round = 0; round < 10 && got.size() < 5; ++round) {
    while (auto r = rx.try_recv().value) got.push_back(*r);
    // asio requires restart() before polling again once an earlier poll or run has left the
    // context stopped.
    ctx.restart();
    ctx.poll();
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(results, std::vector<bool>(5, true));
}

// Capacity 1: the first send completes true and the second waits. Releasing the receiver completes
// that waiting send with false, and the third fails too. run() keeps going until the producer
// coroutine finishes.
TEST(Channel, WaitingSendFailsOnceTheReceiverIsGone) {
  boost::asio::io_context ctx;
  auto [tx, rx] = make_channel<int>(1);
  std::vector<bool> results;
  auto producer = [](Sender<int> s, std::vector<bool>* out) -> boost::asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) out->push_back(co_await s.async_send(i));
  };
  boost::asio::co_spawn(ctx, producer(std::move(tx), &results), boost::asio::detached);
  ctx.poll();
  ASSERT_EQ(results, std::vector<bool>{true});
  rx.release();
  ctx.restart();
  ctx.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}

// async_wait_backlog completes when the channel is full or when every sender is gone. The waiter
// holds the receiver by reference, so rx must outlive the context's work.
TEST(Channel, BacklogWaitCompletesWhenFullOrClosed) {
  boost::asio::io_context ctx;
  auto [tx, rx] = make_channel<int>(2);
  int woke = 0;
  auto waiter = [](Receiver<int>& r, int* w) -> boost::asio::awaitable<void> {
    co_await r.async_wait_backlog();
    ++*w;
  };
  boost::asio::co_spawn(ctx, waiter(rx, &woke), boost::asio::detached);
  ctx.poll();
  ASSERT_FALSE(tx.try_send(1));
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(woke, 0) << "one value in a channel of two";
  ASSERT_FALSE(tx.try_send(2));
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(woke, 1) << "full";

  // Not full any more: a new wait completes only when the last sender goes.
  (void)rx.try_recv();
  // With one value in a channel of two, this second wait stays pending until tx.release() removes
  // the last sender.
  boost::asio::co_spawn(ctx, waiter(rx, &woke), boost::asio::detached);
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(woke, 1);
  tx.release();
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(woke, 2) << "every sender gone";
}

// Three producer coroutines each own a copy of tx, and two threads run the context. The main
// thread spins on try_recv, yielding on Empty. It stops at Disconnected, which needs every
// producer copy destroyed as its coroutine ends.
TEST(Channel, ManyProducersOnThreadsDeliverEverything) {
  boost::asio::io_context ctx;
  auto [tx, rx] = make_channel<int>(4);
  constexpr int kPerProducer = 500;
  auto producer = [](Sender<int> s, int base) -> boost::asio::awaitable<void> {
    for (int i = 0; i < kPerProducer; ++i) co_await s.async_send(base + i);
  };
  for (int p = 0; p < 3; ++p) boost::asio::co_spawn(ctx, producer(tx, p * kPerProducer), boost::asio::detached);
  // Without this release the test's own sender would keep the channel connected, and the drain
  // loop would never see Disconnected.
  tx.release();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&ctx] { ctx.run(); });
  std::vector<int> got;
  for (;;) {
    auto r = rx.try_recv();
    if (r.value) {
      got.push_back(*r.value);
    } else if (r.error == TryRecvError::Disconnected) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(got.size(), 3u * kPerProducer);
  // Each producer's values arrive in its own order.
  std::vector<int> last(3, -1);
  for (int v : got) {
    // Dividing by kPerProducer recovers the producer: producer 1 sends 500..999, so 742 / 500 = 1.
    // Each producer's values must then rise.
    int p = v / kPerProducer;
    EXPECT_GT(v, last[p]);
    last[p] = v;
  }
}

}  // namespace
}  // namespace zevra::sdk
