#pragma once
// Reading the coding agent's settings file so that writing it back keeps
// every value as it was.

#include <optional>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"

namespace zevra::server::hooks {

struct SettingsJson {
  /// The value, when the text could be read.
  std::optional<sdk::Json> value;
  /// Why it could not ("it is not valid JSON", a key held twice, ...).
  std::string problem;
};

/// Parses the settings text strictly (as sdk::parse_json does) into a value
/// whose numbers are kept as written: each number is a binary value holding
/// its text, which JSON text can never produce otherwise and
/// sdk::to_json_pretty_raw writes back unchanged (12345678901234567890123,
/// 1.50, 1E2 and -0 stay as they are). Strings keep their values. A text
/// whose objects hold a key twice is refused, as no value holds both; so is
/// one nested deeper than sdk::kMaxJsonDepth. Never throws.
SettingsJson read_settings_json(std::string_view text);

}  // namespace zevra::server::hooks
