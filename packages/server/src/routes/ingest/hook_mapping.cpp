#include "routes/ingest/hook_mapping.hpp"

namespace zevra::server::ingest {

std::optional<sdk::AgentEvent> hook_to_agent_event(std::string_view hook_name, std::string_view agent_id,
                                                   std::string_view, const sdk::Json&, std::uint64_t) {
  return sdk::AgentEvent{sdk::AgentEvent::OutputDelta{std::string(agent_id), "[" + std::string(hook_name) + "] ",
                                                      sdk::Timestamp::now()}};
}

}  // namespace zevra::server::ingest
