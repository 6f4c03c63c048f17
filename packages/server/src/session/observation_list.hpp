#pragma once
// A session's stored observations: a list of JSON values, oldest first, whose
// copies share one buffer until either side changes it.
//
// Ingestion hands the detectors a copy of the list taken under the store's
// read lock and used after the lock is released; with a plain vector that
// copy was a deep copy of up to 200 JSON objects on every detector run.
// Here `snapshot()` only takes a reference, and a later change of the
// session's list copies the buffer first when a snapshot still holds it, so
// a snapshot never sees a change made after it was taken.
//
// The list also keeps, for each health dimension, the score given by its
// newest observation that sets that dimension (see health_mark_of), updated
// on every append and removal, so the health of a session is read without
// walking the list.
//
// Thread safety is that of the owning record: mutate under the store's
// write lock, read and take snapshots under its read lock. A snapshot may be
// read and dropped anywhere without a lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::server {

/// The health dimensions an observation can set, in the order of the
/// health record.
enum class HealthSlot : int { TokenEfficiency, Latency, Cost, Orchestration, Security, ContextQuality };
inline constexpr std::size_t kHealthSlots = 6;

/// What one observation says about session health: the dimension it sets
/// and the score it gives, or no dimension when it does not count.
struct HealthMark {
  std::optional<HealthSlot> slot;
  double score = 1.0;
};

/// The health reading of one observation: its "dimension" text selects the
/// dimension and the number under that dimension's key gives the score
/// (token "cache_hit_rate" as is; latency "avg_ms" and cost "cost_per_turn"
/// and context_quality "context_ratio" clipped inversely; orchestration
/// "multi_agent_score" as is; security "issues_found", a non-negative
/// integer, 1.0 for 0 and 0.7 otherwise).
HealthMark health_mark_of(const sdk::Json& observation);

class ObservationList {
 public:
  using Items = std::vector<sdk::Json>;
  using value_type = sdk::Json;
  using size_type = std::size_t;
  using const_iterator = const sdk::Json*;
  using iterator = const_iterator;

  /// An immutable view of the list as it was when taken.
  using Snapshot = std::shared_ptr<const Items>;

  ObservationList() = default;
  ObservationList(Items items) : items_(std::make_shared<Items>(std::move(items))) { remark(); }
  ObservationList(std::initializer_list<sdk::Json> items) : items_(std::make_shared<Items>(items)) { remark(); }

  // Copies are deep, as a vector's would be: two records never share a list.
  ObservationList(const ObservationList& other)
      : items_(other.items_ ? std::make_shared<Items>(*other.items_) : nullptr),
        front_seq_(other.front_seq_),
        latest_(other.latest_) {}
  ObservationList& operator=(const ObservationList& other) {
    if (this != &other) *this = ObservationList(other);
    return *this;
  }
  ObservationList(ObservationList&&) noexcept = default;
  ObservationList& operator=(ObservationList&&) noexcept = default;

  ObservationList& operator=(Items items) {
    items_ = std::make_shared<Items>(std::move(items));
    remark();
    return *this;
  }
  ObservationList& operator=(std::initializer_list<sdk::Json> items) {
    items_ = std::make_shared<Items>(items);
    remark();
    return *this;
  }

  /// The score of the newest observation that sets `slot`; none when no
  /// observation in the list sets it.
  std::optional<double> latest_health(HealthSlot slot) const {
    const Latest& l = latest_[static_cast<std::size_t>(slot)];
    return l.set ? std::optional<double>(l.score) : std::nullopt;
  }

  /// The list as it is now, shared: later changes of this list leave it alone.
  Snapshot snapshot() const {
    if (!items_) return empty_snapshot();
    return items_;
  }

  const Items& items() const { return items_ ? *items_ : *empty_snapshot(); }
  operator const Items&() const { return items(); }
  operator std::span<const sdk::Json>() const { return items(); }

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const sdk::Json* data() const { return items().data(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const sdk::Json& operator[](std::size_t i) const { return (*items_)[i]; }
  const sdk::Json& front() const { return items_->front(); }
  const sdk::Json& back() const { return items_->back(); }

  void push_back(sdk::Json value) {
    const HealthMark mark = health_mark_of(value);
    Items& items = own();
    items.push_back(std::move(value));
    note(mark, front_seq_ + items.size() - 1);
  }
  /// Removes the oldest entry (the list must not be empty).
  void pop_front() {
    Items& items = own();
    items.erase(items.begin());
    // The oldest entry was the newest of its dimension only when no later
    // entry sets that dimension: the dimension then has no reading left.
    for (Latest& l : latest_) {
      if (l.set && l.seq == front_seq_) l.set = false;
    }
    ++front_seq_;
  }
  void resize(std::size_t n) {
    own().resize(n);
    remark();
  }
  void clear() {
    items_.reset();
    remark();
  }

  friend bool operator==(const ObservationList& a, const ObservationList& b) { return a.items() == b.items(); }

 private:
  static const Snapshot& empty_snapshot() {
    static const Snapshot empty = std::make_shared<const Items>();
    return empty;
  }

  /// The buffer, made this list's own first when a snapshot shares it.
  Items& own() {
    if (!items_) {
      items_ = std::make_shared<Items>();
    } else if (items_.use_count() > 1) {
      items_ = std::make_shared<Items>(*items_);
    } else {
      // The count was read relaxed; a snapshot released on another thread
      // must have finished reading before the buffer is changed here.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *items_;
  }

  struct Latest {
    bool set = false;
    std::uint64_t seq = 0;  // the entry's position counted from the first entry ever kept
    double score = 1.0;
  };

  void note(const HealthMark& mark, std::uint64_t seq) {
    if (mark.slot) latest_[static_cast<std::size_t>(*mark.slot)] = Latest{true, seq, mark.score};
  }

  /// Recomputes the health readings from the whole list.
  void remark() {
    front_seq_ = 0;
    latest_ = {};
    const Items& all = items();
    for (std::size_t i = 0; i < all.size(); ++i) note(health_mark_of(all[i]), i);
  }

  std::shared_ptr<Items> items_;
  std::uint64_t front_seq_ = 0;  // seq of the oldest entry
  std::array<Latest, kHealthSlots> latest_{};
};

/// As a JSON array, like the vector it stands for.
inline void to_json(sdk::Json& j, const ObservationList& list) {
  j = sdk::Json(sdk::Json::array_t(list.begin(), list.end()));
}

}  // namespace zevra::server
