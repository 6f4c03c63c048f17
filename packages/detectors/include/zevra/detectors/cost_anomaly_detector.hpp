/*
 * Declares the cost_anomaly plug-in, whose only state is the spike factor given at construction
 * and readable through spike_factor(). make_detector builds it with 3.0.
 */
#pragma once
// "cost_anomaly": the last cost per turn far above the early baseline.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class CostAnomalyDetector final : public sdk::Detector {
 public:
  explicit CostAnomalyDetector(double spike_factor) : spike_factor_(spike_factor) {}
  double spike_factor() const { return spike_factor_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  // Set once by the constructor and never changed afterwards, since every other member is const.
  double spike_factor_;
};

}  // namespace zevra::detectors
