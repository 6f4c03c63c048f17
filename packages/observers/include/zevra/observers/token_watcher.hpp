#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Token efficiency: answers every TokenUsage event with the event's token
/// total and the running cache-hit and de-duplication rates. Counts tool-call
/// starts and cached tool calls without answering them.
class TokenWatcher final : public sdk::Observer {
 public:
  TokenWatcher() = default;

  std::string_view name() const override { return "token"; }
  std::string_view dimension() const override { return "token_efficiency"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

  /// Cache hits / (hits + misses), 0.0 before any TokenUsage event.
  double cache_hit_rate() const;
  /// Cached tool calls / started tool calls, 0.0 before any start.
  double dedup_rate() const;
  /// Wasted tokens (nothing counts as waste yet, so always 0).
  std::uint64_t waste_tokens() const;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t cache_hits_ = 0;
  mutable std::uint64_t cache_misses_ = 0;
  mutable std::uint64_t cached_calls_ = 0;
  mutable std::uint64_t started_calls_ = 0;
  std::uint64_t wasted_tokens_ = 0;
};

}  // namespace zevra::observers
