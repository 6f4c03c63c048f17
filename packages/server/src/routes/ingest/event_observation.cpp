#include "routes/ingest/event_observation.hpp"

namespace zevra::server::ingest {

std::optional<sdk::Json> event_to_observation(const sdk::AgentEvent&) { return std::nullopt; }

}  // namespace zevra::server::ingest
