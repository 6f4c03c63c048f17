#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Pauses for human review; answers Critical issues and issues of confidence 0.9 or more.
class PauseStrategy final : public sdk::Strategy {
 public:
  PauseStrategy() = default;

  std::string_view name() const override { return "pause"; }
  std::uint32_t priority() const override { return 30; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
