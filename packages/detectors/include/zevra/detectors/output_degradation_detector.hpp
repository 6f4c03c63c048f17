/*
 * Declares the output_degradation plug-in, whose only state is the decline threshold given at
 * construction and readable through decline_threshold(). make_detector builds it with 0.3.
 */
#pragma once
// "output_degradation": the quality score falling over the last turns.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class OutputDegradationDetector final : public sdk::Detector {
 public:
  explicit OutputDegradationDetector(double decline_threshold) : decline_threshold_(decline_threshold) {}
  double decline_threshold() const { return decline_threshold_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  // Fixed at construction; no member changes it, since every other member is const.
  double decline_threshold_;
};

}  // namespace zevra::detectors
