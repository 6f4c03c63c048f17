#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Tool-call latency: keeps every ToolCallEnd duration (ms) in ascending
/// order and answers with the median, the 95th percentile and the count.
class LatencyWatcher final : public sdk::Observer {
 public:
  LatencyWatcher() = default;

  std::string_view name() const override { return "latency"; }
  std::string_view dimension() const override { return "latency"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::vector<double> samples_;  // ascending
};

}  // namespace zevra::observers
