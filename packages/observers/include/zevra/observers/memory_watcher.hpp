#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Memory use: retrievals (thinking and tool-call starts), hits (tool calls
/// that succeeded) and stored outputs. Answers every event.
class MemoryWatcher final : public sdk::Observer {
 public:
  MemoryWatcher() = default;

  std::string_view name() const override { return "memory"; }
  std::string_view dimension() const override { return "memory"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t retrievals_ = 0;
  mutable std::uint64_t hits_ = 0;
  mutable std::uint64_t stored_ = 0;
};

}  // namespace zevra::observers
