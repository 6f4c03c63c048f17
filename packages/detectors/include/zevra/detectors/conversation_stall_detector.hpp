#pragma once
// "conversation_stall": no message between agents for too long.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class ConversationStallDetector final : public sdk::Detector {
 public:
  explicit ConversationStallDetector(std::uint64_t timeout_secs) : timeout_secs_(timeout_secs) {}
  std::uint64_t timeout_secs() const { return timeout_secs_; }

  std::string_view name() const override;
  std::string_view description() const override;
  /// Measures against the system clock.
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
  /// The same check against a given clock reading, in whole seconds since the
  /// Unix epoch (negative: before the epoch).
  std::vector<sdk::DetectedIssue> detect_at(std::string_view agent_id, std::span<const sdk::Json> observations,
                                            std::int64_t now_unix_secs) const;

 private:
  std::uint64_t timeout_secs_;
};

}  // namespace zevra::detectors
