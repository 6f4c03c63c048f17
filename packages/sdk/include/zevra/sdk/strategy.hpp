#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/strategy_result.hpp"

namespace zevra::sdk {

/// Answers a detected issue with an intervention, or declines. Thread-safe,
/// never throws, completes at once.
class Strategy {
 public:
  virtual ~Strategy() = default;
  virtual std::string_view name() const = 0;
  /// Higher is asked first.
  virtual std::uint32_t priority() const = 0;
  virtual std::optional<StrategyResult> evaluate(const DetectedIssue& issue) const = 0;
};

}  // namespace zevra::sdk
