/*
 * Declares the variety_collapse plug-in, whose only state is the similarity threshold given at
 * construction and readable through similarity_threshold(). make_detector builds it with 0.85.
 */
#pragma once
// "variety_collapse": the agents' outputs nearly identical.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class VarietyCollapseDetector final : public sdk::Detector {
 public:
  explicit VarietyCollapseDetector(double similarity_threshold) : similarity_threshold_(similarity_threshold) {}
  double similarity_threshold() const { return similarity_threshold_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  // Fixed at construction; no member changes it, since every other member is const.
  double similarity_threshold_;
};

}  // namespace zevra::detectors
