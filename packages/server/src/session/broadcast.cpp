#include "session/broadcast.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zevra::server {

namespace detail {

// One ring of the newest `capacity` events, shared by every receiver. The
// event with sequence number n sits in ring[n % capacity]; the ring holds
// the sequence numbers [oldest(), next_seq). Events are kept only while at
// least one receiver exists, so the slots from any receiver's position on
// are always filled.
struct BroadcastCore {
  explicit BroadcastCore(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)), ring(capacity) {}

  std::uint64_t oldest() const { return next_seq > capacity ? next_seq - capacity : 0; }
  bool ready(std::uint64_t pos) const { return closed || pos < next_seq; }

  std::mutex mutex;
  const std::size_t capacity;
  std::vector<std::shared_ptr<const sdk::AgentEvent>> ring;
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

EventBroadcastSender::EventBroadcastSender(std::size_t capacity)
    : core_(std::make_shared<detail::BroadcastCore>(capacity)) {}

EventBroadcastSender::~EventBroadcastSender() { close(); }

EventBroadcastSender::EventBroadcastSender(EventBroadcastSender&& o) noexcept : core_(std::move(o.core_)) {}

EventBroadcastSender& EventBroadcastSender::operator=(EventBroadcastSender&& o) noexcept {
  if (this != &o) {
    close();
    core_ = std::move(o.core_);
  }
  return *this;
}

std::pair<EventBroadcastSender, EventBroadcastReceiver> EventBroadcastSender::channel(std::size_t capacity) {
  EventBroadcastSender tx(capacity);
  EventBroadcastReceiver rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

std::size_t EventBroadcastSender::send(sdk::AgentEvent event) const {
  if (!core_) return 0;
  std::vector<std::function<void()>> wakers;
  std::size_t reached = 0;
  {
    // Build the shared copy before taking the lock.
    auto shared = std::make_shared<const sdk::AgentEvent>(std::move(event));
    std::lock_guard lock(core_->mutex);
    if (core_->closed || core_->receivers.empty()) return 0;
    core_->ring[core_->next_seq % core_->capacity] = std::move(shared);
    ++core_->next_seq;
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
      for (auto& slot : core_->ring) slot.reset();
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
    const std::uint64_t oldest = core_->oldest();
    if (next_ < oldest) {
      out.kind = BroadcastRecv::Kind::Lagged;
      out.skipped = oldest - next_;
      next_ = oldest;
      return out;
    }
    if (next_ < core_->next_seq) {
      ev = core_->ring[next_ % core_->capacity];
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
