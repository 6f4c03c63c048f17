#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Returns the agent to a new checkpoint; answers every issue.
class RollbackStrategy final : public sdk::Strategy {
 public:
  RollbackStrategy() = default;

  std::string_view name() const override { return "rollback"; }
  std::uint32_t priority() const override { return 28; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
