#pragma once
// "resource_exhaustion": a resource used above its limit.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class ResourceExhaustionDetector final : public sdk::Detector {
 public:
  /// Limits in percent: one for "disk", one for every other resource.
  ResourceExhaustionDetector(double disk_threshold_pct, double other_threshold_pct)
      : disk_threshold_pct_(disk_threshold_pct), other_threshold_pct_(other_threshold_pct) {}
  double disk_threshold_pct() const { return disk_threshold_pct_; }
  double other_threshold_pct() const { return other_threshold_pct_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  double disk_threshold_pct_;
  double other_threshold_pct_;
};

}  // namespace zevra::detectors
