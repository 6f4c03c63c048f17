#pragma once
// The built-in detectors: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <string_view>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

/// A new built-in detector for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Detector> make_detector(std::string_view name);

}  // namespace zevra::detectors
