#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Orchestration: active agents (the watched agent counts as one from the
/// start) and forks. Answers every event.
class OrchWatcher final : public sdk::Observer {
 public:
  OrchWatcher() = default;

  std::string_view name() const override { return "orch"; }
  std::string_view dimension() const override { return "orchestration"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint32_t active_agents_ = 1;
  mutable std::uint32_t total_forks_ = 0;
};

}  // namespace zevra::observers
