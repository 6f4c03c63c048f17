#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Replaces the agent by a new one on a stronger model; answers every issue.
class ReplaceStrategy final : public sdk::Strategy {
 public:
  ReplaceStrategy() = default;

  std::string_view name() const override { return "replace"; }
  std::uint32_t priority() const override { return 45; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
