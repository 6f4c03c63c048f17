/*
 * Declares the accuracy_risk plug-in: a Detector with no settings and no data members.
 * make_detector builds it under the name "accuracy_risk".
 */
#pragma once
// "accuracy_risk": code written without any test run.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class AccuracyRiskDetector final : public sdk::Detector {
 public:
  AccuracyRiskDetector() = default;
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
};

}  // namespace zevra::detectors
