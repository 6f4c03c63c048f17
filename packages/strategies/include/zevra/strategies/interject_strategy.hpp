#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Breaks into the agent's work with a firm message; answers every issue.
class InterjectStrategy final : public sdk::Strategy {
 public:
  InterjectStrategy() = default;

  std::string_view name() const override { return "interject"; }
  std::uint32_t priority() const override { return 35; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
