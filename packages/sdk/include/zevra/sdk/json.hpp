#pragma once
// The one JSON writer of the system, and small readers for outside JSON.
//
// Every JSON text the system sends or stores goes through write_json /
// to_json_text / to_json_pretty. Numbers follow one rule: shortest round-trip
// digits; plain notation (with at least one fractional digit) when the decimal
// exponent E of the first significant digit is in [-5, 15]; otherwise
// d[.ddd]e+X / e-X; NaN and infinities as null. Object keys come out in
// byte-wise sorted order (nlohmann objects are std::map). Strings escape only
// '"', '\\' and U+0000..U+001F; invalid UTF-8 is replaced by U+FFFD. The
// writers never throw (short of memory exhaustion).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zevra::sdk {

using Json = nlohmann::json;

/// Appends `v` as a compact JSON text (no white space between tokens).
void write_json(std::string& out, const Json& v);
/// Appends `v` indented by two spaces per level, ": " after keys, "\n" between
/// lines, empty arrays/objects as [] and {} (the layout of nlohmann's dump(2)).
void write_json_pretty(std::string& out, const Json& v);

std::string to_json_text(const Json& v);
std::string to_json_pretty(const Json& v);

/// Appends a double by the number rule (null for NaN and the infinities).
void write_json_number(std::string& out, double v);
/// Appends a quoted, escaped JSON string.
void write_json_string(std::string& out, std::string_view s);

/// A JSON number from a double; null when it is not finite.
Json json_number(double v);

/// Parses JSON text; nullopt on any syntax error, trailing garbage or
/// ill-formed UTF-8. Never throws.
std::optional<Json> parse_json(std::string_view text);

// --- readers for outside JSON: never throw, never convert silently ---------

/// A non-negative integer: an unsigned integer, or a signed one >= 0.
/// Floating-point numbers (even 5.0), strings and the rest give nullopt.
std::optional<std::uint64_t> read_count(const Json& v);
/// Any JSON number as a double (integers converted to the nearest double).
std::optional<double> read_number(const Json& v);
/// A JSON string's text.
std::optional<std::string_view> read_string(const Json& v);
/// obj[key] when obj is an object holding key, else nullptr.
const Json* find_member(const Json& obj, std::string_view key);

/// a + b, saturating at the largest u64.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return (a > UINT64_MAX - b) ? UINT64_MAX : a + b;
}

}  // namespace zevra::sdk
