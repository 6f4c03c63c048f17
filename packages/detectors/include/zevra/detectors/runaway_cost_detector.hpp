/*
 * Declares the runaway_cost plug-in, whose only state is the acceleration threshold given at
 * construction and readable through acceleration_threshold(). make_detector builds it with 1.2.
 */
#pragma once
// "runaway_cost": the cost per turn accelerating.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class RunawayCostDetector final : public sdk::Detector {
 public:
  explicit RunawayCostDetector(double acceleration_threshold) : acceleration_threshold_(acceleration_threshold) {}
  double acceleration_threshold() const { return acceleration_threshold_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  // Fixed at construction; no member changes it, since every other member is const.
  double acceleration_threshold_;
};

}  // namespace zevra::detectors
