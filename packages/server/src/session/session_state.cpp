#include "session/session_state.hpp"

#include <utility>

#include "session/session_writer.hpp"

namespace zevra::server {

namespace {
sdk::Sender<sdk::Intervention> closed_intervention_sender() {
  // The receiving side goes out of scope here: nothing ever receives from it.
  auto [tx, rx] = sdk::make_channel<sdk::Intervention>(SessionState::kInterventionCapacity);
  return std::move(tx);
}
}  // namespace

SessionState::SessionState(std::string id_, std::string task_, std::string agent_type_, std::string preset_)
    : event_tx(kEventBroadcastCapacity, kEventRingBytes),
      intervention_tx(closed_intervention_sender()),
      pause_signal(false) {
  id = std::move(id_);
  task = std::move(task_);
  agent_type = std::move(agent_type_);
  preset = std::move(preset_);
  created_at = sdk::Timestamp::now();
}

}  // namespace zevra::server
