#pragma once
// "model_mismatch": a complex task given to a cheap model.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class ModelMismatchDetector final : public sdk::Detector {
 public:
  ModelMismatchDetector() = default;
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
};

}  // namespace zevra::detectors
