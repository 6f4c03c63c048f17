#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Gives the agent a stronger model and more budget; answers every issue.
class EscalateStrategy final : public sdk::Strategy {
 public:
  EscalateStrategy() = default;

  std::string_view name() const override { return "escalate"; }
  std::uint32_t priority() const override { return 25; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
