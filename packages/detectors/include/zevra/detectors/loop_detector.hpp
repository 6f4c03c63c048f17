#pragma once
// "loop": one tool named again and again by the observations.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class LoopDetector final : public sdk::Detector {
 public:
  /// Reports a tool called at least `threshold` times; `window` is only quoted in the text.
  LoopDetector(std::uint32_t threshold, std::uint32_t window) : threshold_(threshold), window_(window) {}
  std::uint32_t threshold() const { return threshold_; }
  std::uint32_t window() const { return window_; }
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  std::uint32_t threshold_;
  std::uint32_t window_;
};

}  // namespace zevra::detectors
