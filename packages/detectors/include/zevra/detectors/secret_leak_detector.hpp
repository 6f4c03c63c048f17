#pragma once
// "secret_leak": secrets (API keys, tokens, private keys) in agent output.
// Only a pattern's label and its fixed marker text are ever reported, never
// the matched value.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class SecretLeakDetector final : public sdk::Detector {
 public:
  SecretLeakDetector() = default;
  std::string_view name() const override;
  std::string_view description() const override;
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;
};

}  // namespace zevra::detectors
