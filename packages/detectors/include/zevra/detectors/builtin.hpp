#pragma once
// The built-in detectors: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <span>
#include <string_view>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

/// A new built-in detector for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Detector> make_detector(std::string_view name);

/// The built-in detectors' names in catalogue order. This is the one list of
/// them: the factory, the module's catalogue and the server's default
/// configuration all take it from here.
std::span<const std::string_view> builtin_detector_names();

}  // namespace zevra::detectors
