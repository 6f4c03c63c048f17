#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// Compacts the context; answers stale_context issues, picking the layer by pressure.
class CompactStrategy final : public sdk::Strategy {
 public:
  /// `target_ratio`: the context ratio that a compaction aims at.
  explicit CompactStrategy(double target_ratio) : target_ratio_(target_ratio) {}

  std::string_view name() const override { return "compact"; }
  std::uint32_t priority() const override { return 20; }
  std::optional<sdk::StrategyResult> evaluate(const sdk::DetectedIssue& issue) const override;

  double target_ratio() const { return target_ratio_; }

 private:
  double target_ratio_;
};

}  // namespace zevra::strategies
