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

#include <cstddef>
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
/// As to_json_pretty, except that a binary value is written as its bytes,
/// unchanged: the way to put back JSON text kept as it was read (a number
/// with its original digits). The caller vouches that each such text is one
/// valid JSON value; the other writers write a binary value as null.
std::string to_json_pretty_raw(const Json& v);

/// Appends a double by the number rule (null for NaN and the infinities).
void write_json_number(std::string& out, double v);
/// Appends a quoted, escaped JSON string.
void write_json_string(std::string& out, std::string_view s);

/// A JSON number from a double; null when it is not finite.
Json json_number(double v);

/// The deepest nesting parse_json accepts unless told otherwise: arrays and
/// objects open at one time. Copying and comparing a value recurse once per
/// level: at this depth that takes some 150 KiB of stack (about 1 MiB in an
/// unoptimised build), well within any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 1000;

/// How parse_json reads a text.
struct JsonReadOptions {
  /// Documents with more arrays and objects open at one time are refused.
  std::size_t max_depth = kMaxJsonDepth;
  /// A \u escape of a surrogate that is not half of a pair (a high one not
  /// followed by a \u escape of a low one, or a low one alone) reads as
  /// U+FFFD instead of refusing the whole text. Raw bytes are never changed:
  /// ill-formed UTF-8 is still refused.
  bool replace_lone_surrogates = false;
};

/// Parses JSON text; nullopt on any syntax error, trailing garbage or
/// ill-formed UTF-8, on documents nested deeper than `options.max_depth`, and
/// on lone surrogate escapes unless `options.replace_lone_surrogates`.
/// Linear in the text; copies it only to replace a lone surrogate escape.
/// Never throws.
std::optional<Json> parse_json(std::string_view text, const JsonReadOptions& options = {});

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

namespace detail {

/// The shortest decimal digits that read back as the same double: the value
/// is (negative ? -1 : 1) * 0.d1d2d3... * 10^(exponent + 1), i.e. `exponent`
/// is the power of ten of the first digit. Zero has the one digit "0" and
/// exponent 0. Shared by the JSON number rule and the debug number rule.
struct DecimalDigits {
  char digits[24];
  int count = 0;
  int exponent = 0;
  bool negative = false;
};

/// `v` must be finite.
DecimalDigits shortest_digits(double v);
/// Plain notation with at least one digit after the point (0.00001, 1.0,
/// 1000000000000000.0).
void append_plain_decimal(std::string& out, const DecimalDigits& d);
/// d[.ddd]e<exp>; the exponent gets a "+" when `plus_sign` and it is >= 0.
void append_exponent_decimal(std::string& out, const DecimalDigits& d, bool plus_sign);

/// Decodes one UTF-8 character at p (p < end). Returns the number of bytes
/// taken and sets `cp`; an ill-formed sequence gives U+FFFD and takes its
/// maximal well-formed prefix (at least one byte), so every bad byte run is
/// replaced the same way everywhere (ICU and Python do the same).
inline std::size_t decode_utf8(const char* p, const char* end, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t acc;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    acc = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    acc = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    acc = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  std::size_t i = 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (p + i >= end) {
      cp = 0xFFFD;
      return i;
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < lo || b > hi) {
      cp = 0xFFFD;
      return i;
    }
    acc = (acc << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  cp = acc;
  return i;
}

/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    char32_t cp;
    const std::size_t n = decode_utf8(p, end, cp);
    // The decoder answers U+FFFD for a bad sequence; a real U+FFFD is EF BF BD.
    if (cp == 0xFFFD && !(n == 3 && static_cast<unsigned char>(p[0]) == 0xEF)) return false;
    p += n;
  }
  return true;
}

// The value of the escape "\uXXXX" at text[i], or -1 when none is there.
inline int unicode_escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + digit;
  }
  return v;
}

constexpr bool is_high_surrogate(int cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
constexpr bool is_low_surrogate(int cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

/// Appends the escape a JSON string writes for a control character, and
/// the same form for any other character written escaped: \b \t \n \f \r,
/// otherwise \u and four lower-case hex digits (\u001b, \u009b), a
/// character beyond U+FFFF as its UTF-16 pair (\udb40\udc01).
inline void append_json_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\b': out.append("\\b", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\r': out.append("\\r", 2); return;
    default: break;
  }
  const auto unit = [&out](char32_t u) {
    constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    out.append(esc, 6);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

/// Appends the UTF-8 encoding of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace detail

/// a + b, saturating at the largest u64.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return (a > UINT64_MAX - b) ? UINT64_MAX : a + b;
}

}  // namespace zevra::sdk
