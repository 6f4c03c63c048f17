#pragma once
// Unicode lower-casing and the debug-text building blocks.

#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::sdk {

/// Full Unicode lower-case mapping of a whole UTF-8 string (U+0130 becomes
/// "i" followed by U+0307, U+212A KELVIN SIGN becomes "k"). Ill-formed bytes
/// become U+FFFD.
std::string to_lower(std::string_view s);

/// True for a character that must not reach a terminal raw, by its Unicode
/// general category: Cc (C0 controls, DEL, C1 controls such as U+009B),
/// Cf (format controls: the bidirectional marks U+200E, U+200F, U+061C,
/// embeddings, overrides and isolates, U+200B, U+2060, U+FEFF, tag
/// characters) but the zero-width non-joiner U+200C and joiner U+200D,
/// which are text (Persian and Indic words, emoji sequences) and neither
/// reorder nor hide any; Zl (U+2028), Zp (U+2029) and Cs. Every escaping
/// text form of the system escapes at least these.
bool is_terminal_control(char32_t cp);

/// How append_escaped writes a text.
enum class EscapeForm {
  /// The debug quoting rule: \" \\ \t \r \n \0 with a backslash; every
  /// terminal control and every other non-printable character (U+200C and
  /// U+200D, Co, Cn, Zs but U+0020) or Grapheme_Extend character as \u{hex}.
  debug,
  /// As a JSON string writes an escaped character, for the terminal controls
  /// only: \b \t \n \f \r, otherwise \u and four lower-case hex digits
  /// (\u001b, \u009b, \u202e), a character beyond U+FFFF as its UTF-16
  /// pair (\udb40\udc01). Quotes and backslashes stay as they are.
  json,
};

/// Appends `s` (without quotes) with the characters its form escapes
/// escaped; ill-formed UTF-8 becomes U+FFFD as the JSON writer replaces it;
/// everything else unchanged.
void append_escaped(std::string& out, std::string_view s, EscapeForm form);

/// Appends `s` in double quotes by the debug quoting rule (EscapeForm::debug).
void write_debug_quoted(std::string& out, std::string_view s);

/// Appends a ratio by the debug number rule: NaN, inf, -inf; exponent form
/// (1e16, 1.5e-5) when 0 < |v| < 1e-4 or |v| >= 1e16; else plain with at
/// least one fractional digit (0.0, -0.0, 0.85, 1000000000000000.0).
void write_debug_number(std::string& out, double v);

/// Appends a free JSON value by the debug free-value rule: Null, Bool(true),
/// Number(..) (floats by the JSON number rule), String("..."),
/// Array [..], Object {"k": ..} with keys sorted.
void write_debug_value(std::string& out, const Json& v);

/// Appends a list of texts as ["a", "b"] (empty: []).
void write_debug_list(std::string& out, const std::vector<std::string>& items);

}  // namespace zevra::sdk
