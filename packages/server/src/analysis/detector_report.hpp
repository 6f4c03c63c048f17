#pragma once
// The detector report: stored detections grouped by issue category (overall
// severity, count, mean confidence), beside the stored interventions and
// strategy outcomes and the three totals.

#include <span>
#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Appends the report object. A group's severity is the highest-ranked of
/// Critical, Error, Warning found as a substring of any of its items' text
/// "severity", else "Info". Items
/// without a text "category" are in no group but count in the total. Groups
/// come in the order their categories first occur.
void write_detector_report(std::string& out, std::span<const sdk::Json> detections,
                           std::span<const sdk::Json> interventions, std::span<const sdk::Json> strategy_outcomes);

/// The same object as a JSON value.
sdk::Json build_detector_report(std::span<const sdk::Json> detections, std::span<const sdk::Json> interventions,
                                std::span<const sdk::Json> strategy_outcomes);

}  // namespace zevra::server::sessions
