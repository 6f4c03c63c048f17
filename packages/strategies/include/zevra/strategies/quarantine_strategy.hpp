#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Sets the agent's output apart; answers secret_leak and compliance_gap issues of any severity.
class QuarantineStrategy final : public sdk::Strategy {
 public:
  QuarantineStrategy() = default;

  std::string_view name() const override { return "quarantine"; }
  std::uint32_t priority() const override { return 40; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
