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

/// Appends `s` in double quotes by the debug quoting rule: \" \\ \t \r \n \0;
/// other non-printable characters (Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs but U+0020)
/// and Grapheme_Extend characters as \u{hex}; everything else unchanged.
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
