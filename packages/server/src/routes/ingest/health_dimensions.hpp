#pragma once
// Session health from the observers' observations: nine dimension scores,
// 1.0 meaning healthy, and their weighted overall score. Plain functions:
// no state, no lock, never fail.

#include <string>
#include <vector>

#include "zevra/sdk/health.hpp"
#include "zevra/sdk/json.hpp"
#include "session/observation_list.hpp"

namespace zevra::server::ingest {

/// The nine scores from the observations (oldest first; the last counting
/// observation of a dimension wins). communication, memory and diversity
/// stay absent.
sdk::HealthDimensions compute_health_dimensions(const std::vector<sdk::Json>& observations);
/// The same scores for a session's list, from the readings it keeps: no walk.
sdk::HealthDimensions session_health_dimensions(const ObservationList& observations);

/// The weighted overall score of the nine scores, summed in their order and
/// divided by the floating-point sum of the weights.
double overall_health(const sdk::HealthDimensions& dims);

/// The health object of a step's reply: {"dimensions": {nine scores},
/// "overall": ..., "trend": "stable"}; a score that is not finite is null.
sdk::Json health_object(const sdk::HealthDimensions& dims, double overall);

/// The session's stored score read back from a health object: every number
/// the object lacks (null included) is 1.0; the three optional scores are
/// absent; trend Stable.
sdk::HealthScore health_score_from_object(std::string agent_id, const sdk::Json& health);

}  // namespace zevra::server::ingest
