#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Asks for a different approach; answers variety_collapse issues.
class DiversifyStrategy final : public sdk::Strategy {
 public:
  DiversifyStrategy() = default;

  std::string_view name() const override { return "diversify"; }
  std::uint32_t priority() const override { return 20; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
