#pragma once
// The session event log: one display entry per stored event that has
// something to show, with its 1-based position ("seq"), time, type word and
// icon, and the fields of its kind.

#include <span>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// The entries of `events` in stored order. A message_sent without a
/// non-empty text, and an output_delta that is empty or begins with "[", give
/// no entry but keep their number, so "seq" can have gaps.
sdk::Json build_full_event_log(std::span<const sdk::AgentEvent> events);

}  // namespace zevra::server::sessions
