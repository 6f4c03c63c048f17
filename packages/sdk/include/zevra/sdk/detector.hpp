#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::sdk {

/// Looks for one kind of problem in a list of observations. Thread-safe,
/// never throws, completes at once.
class Detector {
 public:
  virtual ~Detector() = default;
  /// The detector's name, equal to its issue category's name.
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  /// The issues found, in the order found; each copies `agent_id`.
  virtual std::vector<DetectedIssue> detect(std::string_view agent_id, std::span<const Json> observations) const = 0;
};

}  // namespace zevra::sdk
