/*
 * Declares the deadlock plug-in, whose only state is a timeout in seconds given at construction
 * and readable through timeout_secs(). make_detector builds it with 60.
 */
#pragma once
// "deadlock": two agents each waiting for the other.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class DeadlockDetector final : public sdk::Detector {
 public:
  explicit DeadlockDetector(std::uint64_t timeout_secs) : timeout_secs_(timeout_secs) {}
  std::uint64_t timeout_secs() const { return timeout_secs_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  // Set once by the constructor and never changed, since every other member is const.
  std::uint64_t timeout_secs_;
};

}  // namespace zevra::detectors
