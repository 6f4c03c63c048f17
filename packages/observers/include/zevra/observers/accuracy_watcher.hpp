#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Test and lint results found in tool output (case-sensitive keywords).
/// Answers every ToolCallEnd event.
class AccuracyWatcher final : public sdk::Observer {
 public:
  AccuracyWatcher() = default;

  std::string_view name() const override { return "accuracy"; }
  std::string_view dimension() const override { return "accuracy"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t test_passes_ = 0;
  mutable std::uint64_t test_failures_ = 0;
  mutable std::uint64_t lint_errors_ = 0;
};

}  // namespace zevra::observers
