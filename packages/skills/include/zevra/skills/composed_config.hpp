#pragma once
// The plug-in selection that merging several skills gives.

#include <optional>
#include <string>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::skills {

struct ComposedConfig {
  std::vector<std::string> observers;   // merged, first-seen order, no duplicates
  std::vector<std::string> detectors;   // the same
  std::vector<std::string> strategies;  // the same
  std::optional<std::string> preset;    // from the last skill that has one

  friend bool operator==(const ComposedConfig&, const ComposedConfig&) = default;
};

/// {"detectors", "observers", "preset" (null when none), "strategies"}.
sdk::Json to_json(const ComposedConfig& c);

}  // namespace zevra::skills
