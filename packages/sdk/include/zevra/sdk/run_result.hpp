#pragma once
// The record a finished harness run hands back.

#include <cstdint>
#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::sdk {

struct HarnessRunResult {
  std::string agent_id;
  /// Pipeline cycles run (not observations).
  std::uint64_t observation_count = 0;
  /// Issues detected over all cycles.
  std::uint64_t detection_count = 0;
  /// Cycles that collected at least one intervention.
  std::uint64_t intervention_count = 0;
  bool success = false;

  /// A JSON object with the five fields; counts as unsigned integers.
  Json serialize() const;

  friend bool operator==(const HarnessRunResult&, const HarnessRunResult&) = default;
};

}  // namespace zevra::sdk
