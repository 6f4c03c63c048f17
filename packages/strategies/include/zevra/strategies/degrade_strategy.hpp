#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Lowers the level of service to reduce cost; answers every issue.
class DegradeStrategy final : public sdk::Strategy {
 public:
  DegradeStrategy() = default;

  std::string_view name() const override { return "degrade"; }
  std::uint32_t priority() const override { return 15; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
