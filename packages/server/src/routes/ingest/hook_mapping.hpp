#pragma once
// Turns one hook of the coding agent into at most one agent event.
//
// A plain function: no state, no lock, never fails. A payload that is not an
// object, a missing key and a value of the wrong type all take the fixed
// default of the hook's row.

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {

/// The last millisecond of the year 262143 (8,210,298,412,799,999 ms after
/// the epoch): the largest timestamp taken as given.
inline constexpr std::uint64_t kMaxHookTimestampMs = 8'210'298'412'799'999ULL;

/// The agent event for one hook, or none (only a "Notification" without a
/// non-empty text gives none). `timestamp_ms` is milliseconds since the
/// epoch; 0, or anything above kMaxHookTimestampMs, means "now".
std::optional<sdk::AgentEvent> hook_to_agent_event(std::string_view hook_name, std::string_view agent_id,
                                                   std::string_view tool_name, const sdk::Json& payload,
                                                   std::uint64_t timestamp_ms);

}  // namespace zevra::server::ingest
