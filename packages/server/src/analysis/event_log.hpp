#pragma once
// The session event log: one display entry per stored event that has
// something to show, with its 1-based position ("seq"), time, type word and
// icon, and the fields of its kind.

#include <span>
#include <string>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Appends the JSON array of the entries of `events` in stored order and
/// returns the number of entries. A message_sent without a non-empty text,
/// and an output_delta that is empty or begins with "[", give no entry but
/// keep their number, so "seq" can have gaps.
std::size_t write_full_event_log(std::string& out, std::span<const sdk::AgentEvent> events);

/// Whether an event has an entry in the log.
bool has_log_entry(const sdk::AgentEvent& ev);

/// The same array as a JSON value.
sdk::Json build_full_event_log(std::span<const sdk::AgentEvent> events);

}  // namespace zevra::server::sessions
