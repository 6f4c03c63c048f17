#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Emergency stop: answers a Critical secret_leak or compliance_gap issue.
class CircuitBreakStrategy final : public sdk::Strategy {
 public:
  CircuitBreakStrategy() = default;

  std::string_view name() const override { return "circuit_break"; }
  std::uint32_t priority() const override { return 100; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
