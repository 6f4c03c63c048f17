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
  /// Whether the value's texts hold stand-ins for lone surrogate escapes,
  /// which write_settings_json turns back into those escapes.
  bool lone_surrogates = false;
};

/// Parses the settings text strictly (as sdk::parse_json does) into a value
/// whose numbers are kept as written: each number is a binary value holding
/// its text, which JSON text can never produce otherwise and
/// sdk::to_json_pretty_raw writes back unchanged (12345678901234567890123,
/// 1.50, 1E2, -0 and 1e400, beyond a double's range, stay as they are).
/// Strings keep their values. A \u escape of a surrogate that is not half
/// of a pair (valid JSON text, though it stands for no character) is kept
/// as a stand-in character of the private use plane 16 (U+100000..U+107FFF)
/// that records the escape's very text; a text that holds such characters
/// of its own beside a lone surrogate escape is refused, as the two could
/// not be told apart. A text whose objects hold a key twice is refused, as
/// no value holds both; so is one nested deeper than sdk::kMaxJsonDepth.
/// Never throws.
SettingsJson read_settings_json(std::string_view text);

/// The text of a value read by read_settings_json (and changed since):
/// sdk::to_json_pretty_raw, with each lone surrogate escape written back as
/// it was read when `lone_surrogates` (SettingsJson::lone_surrogates).
std::string write_settings_json(const sdk::Json& value, bool lone_surrogates);

}  // namespace zevra::server::hooks
