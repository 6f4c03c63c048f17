#pragma once
// Turns the preset text that Python code gives into a Preset.

#include <string_view>

#include "zevra/sdk/presets.hpp"

namespace zevra::py {

/// Lower-cases `text` (full Unicode mapping) and looks it up among the preset
/// names and their short aliases; any other text gives the solo preset.
sdk::Preset parse_preset(std::string_view text);

}  // namespace zevra::py
