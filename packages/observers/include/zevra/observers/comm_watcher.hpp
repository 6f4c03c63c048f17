#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Communication between agents: messages sent and their distinct senders.
/// Received messages are not counted. Answers every event.
class CommWatcher final : public sdk::Observer {
 public:
  CommWatcher() = default;

  std::string_view name() const override { return "comm"; }
  std::string_view dimension() const override { return "communication"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t total_messages_ = 0;
  mutable std::unordered_set<std::string> senders_;
};

}  // namespace zevra::observers
