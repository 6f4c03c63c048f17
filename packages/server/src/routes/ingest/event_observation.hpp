#pragma once
// The batch route's own observation of an event: a flat object with the keys
// the built-in detectors look for, and no "dimension" key (so the health
// computation passes it over). A plain function: no state, never fails.

#include <optional>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {

/// The observation of one event, or none for the kinds that give none
/// (thinking, cached tool, received message, state transition, output
/// complete; a message without text content; an empty output delta).
std::optional<sdk::Json> event_to_observation(const sdk::AgentEvent& event);

}  // namespace zevra::server::ingest
