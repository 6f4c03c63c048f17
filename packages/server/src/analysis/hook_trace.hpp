#pragma once
// The hook trace: a session's stored events grouped by the coding-agent hook
// that produced them, each group with its description and count.

#include <span>
#include <string>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Appends the JSON array of groups {count, description, events, hook}. The recorded names are used
/// only when there are at least as many as events (position i names event
/// i); otherwise every event's hook is derived from its kind. The fourteen
/// known hooks come first in their fixed order, then every other name.
void write_hook_trace(std::string& out, std::span<const sdk::AgentEvent> events,
                      std::span<const std::string> hook_names);

/// The same array as a JSON value.
sdk::Json build_hook_trace(std::span<const sdk::AgentEvent> events, std::span<const std::string> hook_names);

/// The hook an event kind stands for when no name was recorded.
std::string_view derived_hook_name(const sdk::AgentEvent& ev);

}  // namespace zevra::server::sessions
