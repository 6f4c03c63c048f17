/*
 * Declares the compliance_gap plug-in: a Detector with no constructor arguments and no data
 * members that overrides the three sdk::Detector methods. make_detector builds it under the name
 * "compliance_gap".
 */
#pragma once
// "compliance_gap": compliance gaps that an observation names.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class ComplianceGapDetector final : public sdk::Detector {
 public:
  ComplianceGapDetector() = default;
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
};

}  // namespace zevra::detectors
