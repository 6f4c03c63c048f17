#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Routes the agent's work to verification; answers every issue.
class RerouteStrategy final : public sdk::Strategy {
 public:
  RerouteStrategy() = default;

  std::string_view name() const override { return "reroute"; }
  std::uint32_t priority() const override { return 22; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
