#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Failed operations: failed runs and failed tool calls against successful
/// tool calls. Answers every event with the error rate so far.
class ReliabilityWatcher final : public sdk::Observer {
 public:
  ReliabilityWatcher() = default;

  std::string_view name() const override { return "reliability"; }
  std::string_view dimension() const override { return "reliability"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t errors_ = 0;
  mutable std::uint64_t successes_ = 0;
};

}  // namespace zevra::observers
