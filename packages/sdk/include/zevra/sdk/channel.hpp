#pragma once
// A bounded multi-producer, single-consumer channel for Asio coroutines.
//
// The channel holds at most `capacity` values. Senders are copyable (one
// channel, many producers); the receiver is move-only. The channel closes for
// sending when the receiver is released or closed, and for receiving once
// every sender is released and the buffer is empty: values already queued
// stay receivable after the last sender is gone.
//
// Operations:
//   Sender::async_send   waits while the channel is full; fails (the value is
//                        dropped) once the channel is closed for sending.
//   Sender::try_send     never waits; fails when full or closed.
//   Receiver::try_recv   never waits; Empty or Disconnected when nothing is queued.
//   Receiver::close      refuses further sends; queued values stay receivable.
//   Receiver::async_wait_backlog
//                        waits until the channel is full or no further send
//                        can succeed, so a consumer can empty it in batches.
//
// Every operation is thread-safe; waiting coroutines are resumed on their own
// executor.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zevra::sdk {

enum class TrySendError : std::uint8_t { Full, Closed };
enum class TryRecvError : std::uint8_t { Empty, Disconnected };

namespace channel_detail {

// A suspended coroutine, resumed through its own executor. While it waits,
// the executor's outstanding work is tracked, so an io_context keeps running.
class Waker {
 public:
  template <class Handler>
  static Waker of(Handler&& h) {
    Waker w;
    w.impl_ = std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h));
    return w;
  }
  void wake() {
    if (auto impl = std::move(impl_)) impl->wake();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void wake() = 0;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h)
        : work(boost::asio::prefer(boost::asio::get_associated_executor(h), boost::asio::execution::outstanding_work.tracked)),
          handler(std::move(h)) {}
    void wake() override {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, std::move(handler));
    }
    std::decay_t<decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                                              boost::asio::execution::outstanding_work.tracked))>
        work;
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

inline void wake(Waker w) { w.wake(); }

inline void wake_all(std::vector<Waker>& hs) {
  for (auto& h : hs) wake(std::move(h));
  hs.clear();
}

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool receiver_closed = false;
  std::deque<Waker> send_waiters;  // first come, first woken
  std::optional<Waker> backlog_waiter;

  // All of these need `mu` held.
  bool send_closed() const { return !receiver_alive || receiver_closed; }
  bool has_room() const { return items.size() < capacity; }
  bool backlog_ready() const { return !has_room() || senders == 0 || receiver_closed; }
  void take_backlog_waiter(std::vector<Waker>& out) {
    if (backlog_waiter && backlog_ready()) {
      out.push_back(std::move(*backlog_waiter));
      backlog_waiter.reset();
    }
  }
  void take_all_senders(std::vector<Waker>& out) {
    for (auto& w : send_waiters) out.push_back(std::move(w));
    send_waiters.clear();
  }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() { release(); }

  /// Drops this sender now; the channel closes for receiving when it was the last one.
  void release() {
    if (!st_) return;
    std::vector<channel_detail::Waker> wake;
    {
      std::lock_guard lk(st_->mu);
      --st_->senders;
      st_->take_backlog_waiter(wake);
    }
    st_.reset();
    channel_detail::wake_all(wake);
  }

  /// True while the receiver exists and has not closed the channel.
  bool is_open() const {
    if (!st_) return false;
    std::lock_guard lk(st_->mu);
    return !st_->send_closed();
  }

  /// Queues `value`, waiting while the channel is full. False when the
  /// channel is (or becomes) closed for sending; the value is then dropped.
  boost::asio::awaitable<bool> async_send(T value) {
    auto st = st_;
    if (!st) co_return false;
    for (;;) {
      if (auto r = try_push(*st, value); r != Push::Full) co_return r == Push::Sent;
      // The initiation and the operation are named objects: temporaries
      // with destructors inside a co_await expression are not safe with
      // every compiler we build with.
      auto wait_for_room = [st](auto handler) {
        std::unique_lock lk(st->mu);
        if (st->has_room() || st->send_closed()) {
          lk.unlock();
          channel_detail::wake(channel_detail::Waker::of(std::move(handler)));
          return;
        }
        st->send_waiters.push_back(channel_detail::Waker::of(std::move(handler)));
      };
      auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
          std::move(wait_for_room), boost::asio::use_awaitable);
      co_await std::move(op);
    }
  }

  /// Queues `value` when there is room now; otherwise the error and the value is dropped.
  std::optional<TrySendError> try_send(T value) {
    if (!st_) return TrySendError::Closed;
    switch (try_push(*st_, value)) {
      case Push::Sent: return std::nullopt;
      case Push::Full: return TrySendError::Full;
      case Push::Closed: break;
    }
    return TrySendError::Closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  enum class Push { Sent, Full, Closed };

  static Push try_push(channel_detail::State<T>& st, T& value) {
    std::vector<channel_detail::Waker> wake;
    {
      std::lock_guard lk(st.mu);
      if (st.send_closed()) return Push::Closed;
      if (!st.has_room()) return Push::Full;
      st.items.push_back(std::move(value));
      st.take_backlog_waiter(wake);
    }
    channel_detail::wake_all(wake);
    return Push::Sent;
  }

  explicit Sender(std::shared_ptr<channel_detail::State<T>> st) : st_(std::move(st)) {}

  std::shared_ptr<channel_detail::State<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  /// Drops the receiver now: queued values are discarded and every send fails from here on.
  void release() {
    if (!st_) return;
    std::vector<channel_detail::Waker> wake;
    std::deque<T> discarded;
    {
      std::lock_guard lk(st_->mu);
      st_->receiver_alive = false;
      discarded.swap(st_->items);
      st_->take_all_senders(wake);
    }
    st_.reset();
    channel_detail::wake_all(wake);
  }

  /// Refuses further sends; values already queued can still be received.
  void close() {
    if (!st_) return;
    std::vector<channel_detail::Waker> wake;
    {
      std::lock_guard lk(st_->mu);
      st_->receiver_closed = true;
      st_->take_all_senders(wake);
      st_->take_backlog_waiter(wake);
    }
    channel_detail::wake_all(wake);
  }

  /// The oldest queued value, or why there is none: Empty while a send may
  /// still come, Disconnected when none can.
  struct TryRecv {
    std::optional<T> value;
    TryRecvError error = TryRecvError::Empty;
  };
  TryRecv try_recv() {
    if (!st_) return {std::nullopt, TryRecvError::Disconnected};
    std::vector<channel_detail::Waker> wake;
    TryRecv out;
    {
      std::lock_guard lk(st_->mu);
      if (st_->items.empty()) {
        out.error = (st_->senders == 0 || st_->receiver_closed) ? TryRecvError::Disconnected : TryRecvError::Empty;
        return out;
      }
      out.value.emplace(std::move(st_->items.front()));
      st_->items.pop_front();
      if (!st_->send_waiters.empty()) {
        wake.push_back(std::move(st_->send_waiters.front()));
        st_->send_waiters.pop_front();
      }
    }
    channel_detail::wake_all(wake);
    return out;
  }

  /// Completes once the channel is full, every sender is gone, or the
  /// receiver has been closed. One waiter at a time.
  boost::asio::awaitable<void> async_wait_backlog() {
    auto st = st_;
    if (!st) co_return;
    auto wait_for_backlog = [st](auto handler) {
      std::unique_lock lk(st->mu);
      if (st->backlog_ready()) {
        lk.unlock();
        channel_detail::wake(channel_detail::Waker::of(std::move(handler)));
        return;
      }
      st->backlog_waiter.emplace(channel_detail::Waker::of(std::move(handler)));
    };
    auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        std::move(wait_for_backlog), boost::asio::use_awaitable);
    co_await std::move(op);
  }

  /// Number of values queued now.
  std::size_t size() const {
    if (!st_) return 0;
    std::lock_guard lk(st_->mu);
    return st_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> st) : st_(std::move(st)) {}

  std::shared_ptr<channel_detail::State<T>> st_;
};

/// A new channel with room for exactly `capacity` values (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto st = std::make_shared<channel_detail::State<T>>(capacity == 0 ? 1 : capacity);
  st->senders = 1;
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace zevra::sdk
