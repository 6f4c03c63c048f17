#include "session/broadcast.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "session/session_writer.hpp"

namespace zevra::server {

namespace detail {

// The newest events, shared by every receiver: `held` holds the events of
// sequence numbers [oldest, next_seq), oldest first, each with its size.
// Events are kept only while at least one receiver exists, so the events from
// any receiver's position on are held unless it fell behind.
struct BroadcastCore {
  BroadcastCore(std::size_t cap, std::size_t bytes) : capacity(std::max<std::size_t>(cap, 1)), max_bytes(bytes) {}

  bool ready(std::uint64_t pos) const { return closed || pos < next_seq; }

  /// Appends an event, then lets the oldest go while more than `capacity`
  /// events or `max_bytes` are held, the newest staying in any case.
  void hold(std::shared_ptr<const sdk::AgentEvent> event, std::size_t size) {
    held.push_back({std::move(event), size});
    held_bytes += size;
    ++next_seq;
    while (held.size() > capacity || (held_bytes > max_bytes && held.size() > 1)) {
      held_bytes -= held.front().size;
      held.pop_front();
      ++oldest;
    }
  }

  void drop_all() {
    held.clear();
    held_bytes = 0;
    oldest = next_seq;
  }

  struct Held {
    std::shared_ptr<const sdk::AgentEvent> event;
    std::size_t size;
  };

  std::mutex mutex;
  const std::size_t capacity;
  const std::size_t max_bytes;
  std::deque<Held> held;
  std::size_t held_bytes = 0;
  std::uint64_t oldest = 0;
  std::uint64_t next_seq = 0;
  bool closed = false;
  std::uint64_t next_receiver_id = 1;
  // Live receivers by id, each with its armed waker (empty when none).
  std::unordered_map<std::uint64_t, std::function<void()>> receivers;
};

}  // namespace detail

namespace {

void fire(std::vector<std::function<void()>>& wakers) {
  for (auto& w : wakers) {
    try {
      w();
    } catch (...) {
      // A waker must not throw; one that does cannot stop the sender.
    }
  }
}

std::vector<std::function<void()>> take_wakers(detail::BroadcastCore& c) {
  std::vector<std::function<void()>> out;
  for (auto& [id, w] : c.receivers) {
    if (w) out.push_back(std::exchange(w, nullptr));
  }
  return out;
}

}  // namespace

// --- sender ------------------------------------------------------------------

EventBroadcastSender::EventBroadcastSender(std::size_t capacity, std::size_t max_bytes)
    : core_(std::make_shared<detail::BroadcastCore>(capacity, max_bytes)) {}

EventBroadcastSender::~EventBroadcastSender() { close(); }

EventBroadcastSender::EventBroadcastSender(EventBroadcastSender&& o) noexcept : core_(std::move(o.core_)) {}

EventBroadcastSender& EventBroadcastSender::operator=(EventBroadcastSender&& o) noexcept {
  if (this != &o) {
    close();
    core_ = std::move(o.core_);
  }
  return *this;
}

std::pair<EventBroadcastSender, EventBroadcastReceiver> EventBroadcastSender::channel(std::size_t capacity,
                                                                                      std::size_t max_bytes) {
  EventBroadcastSender tx(capacity, max_bytes);
  EventBroadcastReceiver rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

std::size_t EventBroadcastSender::send(sdk::AgentEvent event) const {
  // Measuring takes a pass over the event's JSON form: not for nobody.
  if (receiver_count() == 0) return 0;
  const std::size_t bytes = event_file_bytes(event);
  return send(std::move(event), bytes);
}

std::size_t EventBroadcastSender::send(sdk::AgentEvent event, std::size_t bytes) const {
  if (!core_) return 0;
  std::vector<std::function<void()>> wakers;
  std::size_t reached = 0;
  {
    // Build the shared copy before taking the lock.
    auto shared = std::make_shared<const sdk::AgentEvent>(std::move(event));
    std::lock_guard lock(core_->mutex);
    if (core_->closed || core_->receivers.empty()) return 0;
    core_->hold(std::move(shared), bytes);
    reached = core_->receivers.size();
    wakers = take_wakers(*core_);
  }
  fire(wakers);
  return reached;
}

EventBroadcastReceiver EventBroadcastSender::subscribe() const {
  if (!core_) return EventBroadcastReceiver{};
  std::lock_guard lock(core_->mutex);
  const std::uint64_t id = core_->next_receiver_id++;
  core_->receivers.emplace(id, nullptr);
  return EventBroadcastReceiver(core_, id, core_->next_seq);
}

std::size_t EventBroadcastSender::receiver_count() const {
  if (!core_) return 0;
  std::lock_guard lock(core_->mutex);
  return core_->receivers.size();
}

void EventBroadcastSender::close() {
  if (!core_) return;
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    wakers = take_wakers(*core_);
  }
  core_.reset();
  fire(wakers);
}

// --- receiver ----------------------------------------------------------------

EventBroadcastReceiver::EventBroadcastReceiver() = default;

EventBroadcastReceiver::EventBroadcastReceiver(std::shared_ptr<detail::BroadcastCore> core, std::uint64_t id,
                                               std::uint64_t next)
    : core_(std::move(core)), id_(id), next_(next) {}

EventBroadcastReceiver::~EventBroadcastReceiver() { release(); }

EventBroadcastReceiver::EventBroadcastReceiver(EventBroadcastReceiver&& o) noexcept
    : core_(std::move(o.core_)), id_(o.id_), next_(o.next_) {}

EventBroadcastReceiver& EventBroadcastReceiver::operator=(EventBroadcastReceiver&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
    id_ = o.id_;
    next_ = o.next_;
  }
  return *this;
}

void EventBroadcastReceiver::release() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->receivers.erase(id_);
    if (core_->receivers.empty()) {
      // Nobody can read the held events any more: free them.
      core_->drop_all();
    }
  }
  core_.reset();
}

BroadcastRecv EventBroadcastReceiver::try_recv() {
  BroadcastRecv out;
  if (!core_) {
    out.kind = BroadcastRecv::Kind::Closed;
    return out;
  }
  std::shared_ptr<const sdk::AgentEvent> ev;
  {
    std::lock_guard lock(core_->mutex);
    const std::uint64_t oldest = core_->oldest;
    if (next_ < oldest) {
      out.kind = BroadcastRecv::Kind::Lagged;
      out.skipped = oldest - next_;
      next_ = oldest;
      return out;
    }
    if (next_ < core_->next_seq) {
      ev = core_->held[static_cast<std::size_t>(next_ - oldest)].event;
      ++next_;
    } else {
      out.kind = core_->closed ? BroadcastRecv::Kind::Closed : BroadcastRecv::Kind::Empty;
      return out;
    }
  }
  // Each receiver gets its own copy, made outside the lock.
  out.kind = BroadcastRecv::Kind::Event;
  out.event.emplace(*ev);
  return out;
}

void EventBroadcastReceiver::set_waker(std::function<void()> waker) {
  if (!waker) return clear_waker();
  if (core_) {
    std::lock_guard lock(core_->mutex);
    if (!core_->ready(next_)) {
      core_->receivers[id_] = std::move(waker);
      return;
    }
  }
  waker();
}

void EventBroadcastReceiver::clear_waker() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  if (auto it = core_->receivers.find(id_); it != core_->receivers.end()) it->second = nullptr;
}

}  // namespace zevra::server
