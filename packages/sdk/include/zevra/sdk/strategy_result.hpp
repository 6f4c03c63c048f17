#pragma once

#include <cstdint>
#include <string>

#include "zevra/sdk/intervention.hpp"

namespace zevra::sdk {

/// A strategy's answer to one issue. Copies are deep.
struct StrategyResult {
  std::string strategy_name;
  Intervention intervention;
  std::uint32_t priority = 0;
  std::string reasoning;
  double confidence = 0.0;

  friend bool operator==(const StrategyResult&, const StrategyResult&) = default;
};

}  // namespace zevra::sdk
