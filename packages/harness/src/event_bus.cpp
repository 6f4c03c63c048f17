/*
 * Keeps a bounded event history: each dispatch appends, dropping the oldest once full; a zero
 * capacity keeps nothing.
 */
#include "zevra/harness/event_bus.hpp"

#include <utility>

namespace zevra::harness {

void EventBus::dispatch(const sdk::AgentEvent& event) { dispatch(event.clone()); }

void EventBus::dispatch(sdk::AgentEvent&& event) {
  if (max_history_ == 0) return;
  if (history_.size() >= max_history_) history_.pop_front();
  history_.push_back(std::move(event));
}

}  // namespace zevra::harness
