#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Money spent: prices every TokenUsage event at 3 USD per million input
/// tokens and 15 USD per million output tokens and keeps the running total.
class CostWatcher final : public sdk::Observer {
 public:
  CostWatcher() = default;

  std::string_view name() const override { return "cost"; }
  std::string_view dimension() const override { return "cost"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable double total_cost_ = 0.0;
};

}  // namespace zevra::observers
