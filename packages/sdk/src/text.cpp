// Unicode lower-casing (ICU) and the building blocks of the debug texts.

#include "zevra/sdk/text.hpp"

#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "json_walk.hpp"

namespace zevra::sdk {

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (const char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // For ASCII input the full mapping is exactly A-Z -> a-z.
    std::string out(s);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  out.reserve(s.size());
  u.toUTF8String(out);
  return out;
}

// --- escaping ---------------------------------------------------------------

namespace {

// The zero-width non-joiner and joiner are part of the text they stand in:
// Persian and Indic words and emoji sequences need them, and they neither
// reorder nor hide anything around them.
bool is_joiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

// The characters a terminal acts on or that change what it shows around them,
// by category.
bool is_terminal_category(char32_t cp, std::int8_t type) {
  switch (type) {
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
      return true;
    case U_FORMAT_CHAR:
      return !is_joiner(cp);
    default:
      return false;
  }
}

// Whether `form` escapes the non-ASCII character `cp`. The debug rule adds
// to the terminal controls every other non-printable character (the joiners
// of Cf, Co, Cn, Zs but the space) and the Grapheme_Extend characters.
bool escapes(EscapeForm form, char32_t cp) {
  const std::int8_t type = u_charType(static_cast<UChar32>(cp));
  if (is_terminal_category(cp, type)) return true;
  if (form != EscapeForm::debug) return false;
  switch (type) {
    case U_FORMAT_CHAR:  // the joiners, which the debug rule counts as non-printable
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != 0x20;
    default:
      break;
  }
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

// Whether `form` escapes the ASCII character `c`: the terminal controls of
// ASCII are C0 and DEL.
bool escapes_ascii(EscapeForm form, unsigned char c) {
  return c < 0x20 || c == 0x7F || (form == EscapeForm::debug && (c == '"' || c == '\\'));
}

void append_debug_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\0': out.append("\\0", 2); return;
    default: break;
  }
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  out.append("\\u{", 3);
  out.append(buf, res.ptr);
  out.push_back('}');
}

void append_escape(std::string& out, EscapeForm form, char32_t cp) {
  if (form == EscapeForm::debug) {
    append_debug_escape(out, cp);
  } else {
    detail::append_json_escape(out, cp);
  }
}

}  // namespace

bool is_terminal_control(char32_t cp) { return is_terminal_category(cp, u_charType(static_cast<UChar32>(cp))); }

void append_escaped(std::string& out, std::string_view s, EscapeForm form) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (escapes_ascii(form, c)) {
        out.append(run, p);
        append_escape(out, form, c);
        run = p + 1;
      }
      ++p;
      continue;
    }
    char32_t cp;
    const std::size_t n = detail::decode_utf8(p, end, cp);
    if (escapes(form, cp)) {
      out.append(run, p);
      append_escape(out, form, cp);
      run = p + n;
    } else if (cp == 0xFFFD && !(n == 3 && c == 0xEF)) {
      out.append(run, p);
      out.append("\xEF\xBF\xBD", 3);  // the replacement of ill-formed bytes
      run = p + n;
    }
    p += n;
  }
  out.append(run, end);
}

void write_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  append_escaped(out, s, EscapeForm::debug);
  out.push_back('"');
}

// --- numbers ----------------------------------------------------------------

void write_debug_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN", 3);
    return;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      out.append("-inf", 4);
    } else {
      out.append("inf", 3);
    }
    return;
  }
  const auto d = detail::shortest_digits(v);
  const double mag = std::fabs(v);
  if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
    detail::append_exponent_decimal(out, d, /*plus_sign=*/false);
  } else {
    detail::append_plain_decimal(out, d);
  }
}

// --- free values ------------------------------------------------------------

namespace {

// Scalars and empty containers; false for a non-empty container.
bool write_debug_leaf(std::string& out, const Json& v) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::boolean:
      out.append(*v.get_ptr<const Json::boolean_t*>() ? "Bool(true)" : "Bool(false)");
      return true;
    case T::number_integer: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, *v.get_ptr<const Json::number_integer_t*>());
      out.append("Number(", 7);
      out.append(buf, res.ptr);
      out.push_back(')');
      return true;
    }
    case T::number_unsigned: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, *v.get_ptr<const Json::number_unsigned_t*>());
      out.append("Number(", 7);
      out.append(buf, res.ptr);
      out.push_back(')');
      return true;
    }
    case T::number_float: {
      const double f = *v.get_ptr<const Json::number_float_t*>();
      if (!std::isfinite(f)) {
        // Free values hold finite numbers only; the JSON form makes this null.
        out.append("Null", 4);
        return true;
      }
      out.append("Number(", 7);
      write_json_number(out, f);
      out.push_back(')');
      return true;
    }
    case T::string:
      out.append("String(", 7);
      write_debug_quoted(out, *v.get_ptr<const Json::string_t*>());
      out.push_back(')');
      return true;
    case T::array:
      if (v.get_ptr<const Json::array_t*>()->empty()) {
        out.append("Array []", 8);
        return true;
      }
      return false;
    case T::object:
      if (v.get_ptr<const Json::object_t*>()->empty()) {
        out.append("Object {}", 9);
        return true;
      }
      return false;
    case T::null:
    case T::binary:
    case T::discarded:
      break;
  }
  out.append("Null", 4);
  return true;
}

// The debug text of a free value: Object {"k": ..}, Array [..].
struct DebugEmitter {
  std::string& out;

  bool leaf(const Json& v) { return write_debug_leaf(out, v); }
  void open(bool is_object) {
    if (is_object) {
      out.append("Object {", 8);
    } else {
      out.append("Array [", 7);
    }
  }
  void close(bool is_object, std::size_t) { out.push_back(is_object ? '}' : ']'); }
  void element(bool first, std::size_t) {
    if (!first) out.append(", ", 2);
  }
  void key(const std::string& k) {
    write_debug_quoted(out, k);
    out.append(": ", 2);
  }
};

}  // namespace

void write_debug_value(std::string& out, const Json& root) {
  detail::walk_json(root, DebugEmitter{out});
}

void write_debug_list(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(", ", 2);
    first = false;
    write_debug_quoted(out, item);
  }
  out.push_back(']');
}

}  // namespace zevra::sdk
