#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Restricts the agent: answers Error issues (tool restriction) and Critical ones (full sandbox).
class IsolateStrategy final : public sdk::Strategy {
 public:
  IsolateStrategy() = default;

  std::string_view name() const override { return "isolate"; }
  std::uint32_t priority() const override { return 50; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;
};

}  // namespace zevra::strategies
