#pragma once
// Reading the coding agent's settings file so that writing it back keeps
// every value as it was.

#include <optional>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"

namespace zevra::server::hooks {

/// A settings value: objects keep their keys in the order they were read
/// (and added keys after them).
using SettingsValue = nlohmann::ordered_json;

/// How the text was written, beside its value: what writing it back keeps.
struct SettingsForm {
  /// Whether the value's texts hold stand-ins for lone surrogate escapes,
  /// which write_settings_json turns back into those escapes.
  bool lone_surrogates = false;
  /// Whether the text began with a UTF-8 byte-order mark.
  bool byte_order_mark = false;
  /// Whether its first line ends with CR LF.
  bool crlf = false;
};

struct SettingsJson {
  /// The value, when the text could be read.
  std::optional<SettingsValue> value;
  /// Why it could not ("it is not valid JSON", a key held twice, ...).
  std::string problem;
  SettingsForm form;
};

/// Parses the settings text strictly (as sdk::parse_json does) into a value
/// whose numbers are kept as written: each number is a binary value holding
/// its text, which JSON text can never produce otherwise and
/// sdk::to_json_pretty_raw writes back unchanged (12345678901234567890123,
/// 1.50, 1E2, -0 and 1e400, beyond a double's range, stay as they are).
/// Strings keep their values; objects keep the order of their keys. A
/// UTF-8 byte-order mark before the value is allowed. A \u escape of a surrogate that is not half
/// of a pair (valid JSON text, though it stands for no character) is kept
/// as a stand-in character of the private use plane 16 (U+100000..U+107FFF)
/// that records the escape's very text; a text that holds such characters
/// of its own beside a lone surrogate escape is refused, as the two could
/// not be told apart. A text whose objects hold a key twice is refused, as
/// no value holds both; so is one nested deeper than sdk::kMaxJsonDepth.
/// Never throws.
SettingsJson read_settings_json(std::string_view text);

/// The text of a value read by read_settings_json (and changed since), in
/// the layout of sdk::to_json_pretty_raw (two-space indentation, a binary
/// value written as its bytes, no newline at the end) but with each object's
/// keys in the value's order; with each lone surrogate escape written back
/// as it was read when `form.lone_surrogates`, a byte-order mark first when
/// `form.byte_order_mark`, and CR LF line ends when `form.crlf`.
std::string write_settings_json(const SettingsValue& value, const SettingsForm& form);

}  // namespace zevra::server::hooks
