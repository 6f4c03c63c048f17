#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Splits the work into implement and verify branches; answers every issue.
class ForkStrategy final : public sdk::Strategy {
 public:
  ForkStrategy() = default;

  std::string_view name() const override { return "fork"; }
  std::uint32_t priority() const override { return 18; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
