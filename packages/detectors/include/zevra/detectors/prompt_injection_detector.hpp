/*
 * Declares the prompt_injection plug-in: a Detector with no constructor arguments and no data
 * members. make_detector builds it under the name "prompt_injection".
 */
#pragma once
// "prompt_injection": phrases that try to override the agent's instructions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class PromptInjectionDetector final : public sdk::Detector {
 public:
  PromptInjectionDetector() = default;
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
};

}  // namespace zevra::detectors
