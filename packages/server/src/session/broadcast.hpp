#pragma once
// A broadcast channel of AgentEvent for a session's live listeners.
//
//   auto tx = EventBroadcastSender(256, 32 << 20);  // or EventBroadcastSender::channel(16)
//   EventBroadcastReceiver rx = tx.subscribe();
//   tx.send(event);                                 // never blocks
//   BroadcastRecv r = rx.try_recv();       // Event / Lagged / Empty / Closed
//
// Semantics:
//   - A receiver sees every event sent after it subscribed, in the order sent;
//     events sent before it subscribed are never seen. Each receive hands out
//     the receiver's own copy of the event.
//   - The channel keeps the newest `capacity` events, and of those no more
//     than `max_bytes`, an event counting what it takes as an entry of a
//     session file (event_file_bytes); the newest event is kept even when it
//     alone takes more. A receiver that falls behind past what is held loses
//     the oldest: its next try_recv gives Lagged with the number lost, and the
//     one after that continues with the oldest event still held. The sender
//     never waits for a slow receiver, and what a channel holds stays within
//     `capacity` events and `max_bytes` (or its one newest event).
//   - When the sender is destroyed (or close() is called), receivers first
//     get the events still held for them, then Closed on every later call.
//   - With no receiver subscribed, send() delivers to nobody and keeps nothing.
//   - Every member is thread-safe. One receiver is used by one task at a time.
//
// Waiting: try_recv() never blocks. To wait, register a one-shot waker with
// set_waker().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "zevra/sdk/events.hpp"

namespace zevra::server {

namespace detail {
struct BroadcastCore;
}

/// What a receive gives.
struct BroadcastRecv {
  enum class Kind : std::uint8_t {
    Event,   // `event` holds the next event
    Lagged,  // `skipped` events were lost; receiving goes on with the oldest held
    Empty,   // nothing to receive yet (try_recv only)
    Closed,  // the sender is gone and nothing is left to receive
  };
  Kind kind = Kind::Empty;
  std::optional<sdk::AgentEvent> event;
  std::uint64_t skipped = 0;
};

class EventBroadcastReceiver;

/// The sending side. Move-only; destroying it closes the channel.
class EventBroadcastSender {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;
  /// As many bytes as a session keeps of its events.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{32} << 20;

  /// A new channel keeping the newest `capacity` events (at least 1) and no
  /// more than `max_bytes` of them (but always the newest).
  explicit EventBroadcastSender(std::size_t capacity = kDefaultCapacity, std::size_t max_bytes = kDefaultMaxBytes);
  ~EventBroadcastSender();
  EventBroadcastSender(EventBroadcastSender&&) noexcept;
  EventBroadcastSender& operator=(EventBroadcastSender&&) noexcept;
  EventBroadcastSender(const EventBroadcastSender&) = delete;
  EventBroadcastSender& operator=(const EventBroadcastSender&) = delete;

  /// A new channel of `capacity` and `max_bytes` and one receiver of it.
  static std::pair<EventBroadcastSender, EventBroadcastReceiver> channel(std::size_t capacity,
                                                                        std::size_t max_bytes = kDefaultMaxBytes);

  /// Sends one event to every receiver subscribed now; never blocks. Gives the
  /// number of receivers it reached (0: delivered to nobody).
  std::size_t send(sdk::AgentEvent event) const;
  /// The same for an event whose event_file_bytes the caller has measured.
  std::size_t send(sdk::AgentEvent event, std::size_t bytes) const;
  /// A new receiver that gets every event sent from now on.
  EventBroadcastReceiver subscribe() const;
  /// The number of live receivers.
  std::size_t receiver_count() const;
  /// Closes the channel now, as destroying the sender does.
  void close();

 private:
  std::shared_ptr<detail::BroadcastCore> core_;
};

/// The receiving side of one listener. Move-only; destroying it unsubscribes.
class EventBroadcastReceiver {
 public:
  /// A receiver of no channel: every receive gives Closed.
  EventBroadcastReceiver();
  ~EventBroadcastReceiver();
  EventBroadcastReceiver(EventBroadcastReceiver&&) noexcept;
  EventBroadcastReceiver& operator=(EventBroadcastReceiver&&) noexcept;
  EventBroadcastReceiver(const EventBroadcastReceiver&) = delete;
  EventBroadcastReceiver& operator=(const EventBroadcastReceiver&) = delete;

  /// The next item without waiting: Event, Lagged, Empty or Closed.
  BroadcastRecv try_recv();

  /// Registers a one-shot waker, called once as soon as try_recv() would give
  /// something other than Empty: at once (on this thread) when that is
  /// already so, otherwise on the thread that sends or closes. It replaces any
  /// waker set before. The waker runs outside the channel's lock, must not
  /// block, and may outlive this receiver (capture shared state by value).
  void set_waker(std::function<void()> waker);
  /// Drops the registered waker, if any.
  void clear_waker();

 private:
  friend class EventBroadcastSender;
  EventBroadcastReceiver(std::shared_ptr<detail::BroadcastCore> core, std::uint64_t id, std::uint64_t next);
  void release();

  std::shared_ptr<detail::BroadcastCore> core_;
  std::uint64_t id_ = 0;    // this receiver's key in the channel
  std::uint64_t next_ = 0;  // sequence number of the next event to receive
};

}  // namespace zevra::server
