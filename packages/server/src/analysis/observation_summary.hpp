#pragma once
// Observation summaries: a session's stored observations grouped by observer
// dimension, each group with a one-line description of its newest one.

#include <span>
#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// One {count, description, dimension, latest, samples} group per text
/// "dimension" (exact); "samples" are the newest five, newest first.
/// Observations without a text "dimension" are left out. Groups come in the
/// order their dimensions first occur.
sdk::Json group_observations_by_dimension(std::span<const sdk::Json> observations);

/// The one-line description of an observation by its dimension's template;
/// any other dimension gives "<dimension>: <compact JSON>". Total.
std::string describe_observation(const sdk::Json& observation);

}  // namespace zevra::server::sessions
