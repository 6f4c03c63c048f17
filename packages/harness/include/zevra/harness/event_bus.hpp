#pragma once
// The bounded history of agent events of one run.

#include <cstddef>
#include <deque>

#include "zevra/sdk/events.hpp"

namespace zevra::harness {

class EventBus {
 public:
  static constexpr std::size_t kDefaultMaxHistory = 500;

  explicit EventBus(std::size_t max_history = kDefaultMaxHistory) : max_history_(max_history) {}

  /// Stores a copy of the event, dropping the oldest one when the history is full.
  void dispatch(const sdk::AgentEvent& event);
  /// Stores the event itself (same rule), for callers that hand it over.
  void dispatch(sdk::AgentEvent&& event);

  /// Oldest first; never longer than max_history().
  const std::deque<sdk::AgentEvent>& history() const { return history_; }
  std::size_t max_history() const { return max_history_; }

 private:
  std::deque<sdk::AgentEvent> history_;
  std::size_t max_history_;
};

}  // namespace zevra::harness
