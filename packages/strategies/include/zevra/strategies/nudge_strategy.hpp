#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Gives the agent a gentle hint that fits the issue; answers every issue.
class NudgeStrategy final : public sdk::Strategy {
 public:
  NudgeStrategy() = default;

  std::string_view name() const override { return "nudge"; }
  std::uint32_t priority() const override { return 10; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
