#pragma once
// "hallucination": references to files that do not exist. Only file metadata is
// asked for; no referenced file is ever opened.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class HallucinationDetector final : public sdk::Detector {
 public:
  /// Relative references are resolved against `working_dir`.
  explicit HallucinationDetector(std::string working_dir) : working_dir_(std::move(working_dir)) {}
  const std::string& working_dir() const { return working_dir_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  std::string working_dir_;
};

}  // namespace zevra::detectors
