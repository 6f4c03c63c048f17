// The system's JSON writer (compact and indented), its number formatting,
// and the never-throwing readers for outside JSON.

#include "zevra/sdk/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json_walk.hpp"

namespace zevra::sdk {

// --- numbers ----------------------------------------------------------------

namespace detail {

DecimalDigits shortest_digits(double v) {
  DecimalDigits d;
  // Shortest round-trip digits in the form [-]d[.ddd]e(+|-)XX.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (p < end && *p == '-') {
    d.negative = true;
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.count++] = *p;
    ++p;
  }
  if (p < end && *p == 'e') {
    ++p;
    bool neg_exp = false;
    if (p < end && (*p == '+' || *p == '-')) {
      neg_exp = (*p == '-');
      ++p;
    }
    int e = 0;
    while (p < end) e = e * 10 + (*p++ - '0');
    d.exponent = neg_exp ? -e : e;
  }
  if (d.count == 0) {
    d.digits[0] = '0';
    d.count = 1;
  }
  return d;
}

void append_plain_decimal(std::string& out, const DecimalDigits& d) {
  if (d.negative) out.push_back('-');
  const int e = d.exponent;
  if (e < 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
    return;
  }
  const int int_digits = e + 1;
  if (d.count <= int_digits) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(int_digits - d.count), '0');
    out.append(".0", 2);
  } else {
    out.append(d.digits, static_cast<std::size_t>(int_digits));
    out.push_back('.');
    out.append(d.digits + int_digits, static_cast<std::size_t>(d.count - int_digits));
  }
}

void append_exponent_decimal(std::string& out, const DecimalDigits& d, bool plus_sign) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  int e = d.exponent;
  if (e < 0) {
    out.push_back('-');
    e = -e;
  } else if (plus_sign) {
    out.push_back('+');
  }
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, res.ptr);
}

}  // namespace detail

void write_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  const auto d = detail::shortest_digits(v);
  if (d.exponent >= -5 && d.exponent <= 15) {
    detail::append_plain_decimal(out, d);
  } else {
    detail::append_exponent_decimal(out, d, /*plus_sign=*/true);
  }
}

Json json_number(double v) {
  if (!std::isfinite(v)) return Json(nullptr);
  return Json(v);
}

// --- strings ----------------------------------------------------------------

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when any of the eight bytes is a control character, '"', '\\' or
// non-ASCII: the bytes that cannot be copied through as they are.
inline bool needs_attention(std::uint64_t w) {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * 0x22);
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t b = w ^ (kOnes * 0x5C);
  const std::uint64_t backslash = (b - kOnes) & ~b;
  return ((below_space | quote | backslash | w) & kHighs) != 0;
}

inline void append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    default: detail::append_json_escape(out, c);
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (needs_attention(w)) break;
      p += 8;
    }
    if (p >= end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t n = detail::decode_utf8(p, end, cp);
      if (cp == 0xFFFD && !(n == 3 && c == 0xEF)) {
        out.append(run, static_cast<std::size_t>(p - run));
        out.append("\xEF\xBF\xBD", 3);
        p += n;
        run = p;
      } else {
        p += n;
      }
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(run, static_cast<std::size_t>(p - run));
      append_control_escape(out, c);
      ++p;
      run = p;
    } else {
      ++p;
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

// --- values -----------------------------------------------------------------

namespace {

inline void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

inline void append_signed(std::string& out, std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Scalars and empty containers; false for a non-empty container.
inline bool write_leaf(std::string& out, const Json& v) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out.append("null", 4);
      return true;
    case T::boolean:
      if (*v.get_ptr<const Json::boolean_t*>())
        out.append("true", 4);
      else
        out.append("false", 5);
      return true;
    case T::number_integer:
      append_signed(out, *v.get_ptr<const Json::number_integer_t*>());
      return true;
    case T::number_unsigned:
      append_unsigned(out, *v.get_ptr<const Json::number_unsigned_t*>());
      return true;
    case T::number_float:
      write_json_number(out, *v.get_ptr<const Json::number_float_t*>());
      return true;
    case T::string:
      write_json_string(out, *v.get_ptr<const Json::string_t*>());
      return true;
    case T::array:
      if (v.get_ptr<const Json::array_t*>()->empty()) {
        out.append("[]", 2);
        return true;
      }
      return false;
    case T::object:
      if (v.get_ptr<const Json::object_t*>()->empty()) {
        out.append("{}", 2);
        return true;
      }
      return false;
  }
  out.append("null", 4);
  return true;
}

inline void newline_indent(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

// The JSON text of a value: compact, or indented by two spaces per level.
// The punctuation hooks are flattened so that their one-character appends
// stay inline in the walk, as fast as a hand-written loop.
// With RawBinary, a binary value's bytes are copied out as JSON text.
template <bool Pretty, bool RawBinary = false>
struct JsonEmitter {
  std::string& out;

  bool leaf(const Json& v) {
    if constexpr (RawBinary) {
      if (const auto* raw = v.get_ptr<const Json::binary_t*>()) {
        out.append(reinterpret_cast<const char*>(raw->data()), raw->size());
        return true;
      }
    }
    return write_leaf(out, v);
  }
  [[gnu::flatten]] void open(bool is_object) { out.push_back(is_object ? '{' : '['); }
  [[gnu::flatten]] void close(bool is_object, std::size_t depth) {
    if constexpr (Pretty) newline_indent(out, depth);
    out.push_back(is_object ? '}' : ']');
  }
  [[gnu::flatten]] void element(bool first, std::size_t depth) {
    if (!first) out.push_back(',');
    if constexpr (Pretty) newline_indent(out, depth);
  }
  void key(const std::string& k) {
    write_json_string(out, k);
    after_key();
  }
  [[gnu::flatten]] void after_key() {
    if constexpr (Pretty) {
      out.append(": ", 2);
    } else {
      out.push_back(':');
    }
  }
};

template <bool Pretty, bool RawBinary = false>
void write_walk(std::string& out, const Json& root) {
  detail::walk_json(root, JsonEmitter<Pretty, RawBinary>{out});
}

}  // namespace

void write_json(std::string& out, const Json& v) { write_walk<false>(out, v); }

void write_json_pretty(std::string& out, const Json& v) { write_walk<true>(out, v); }

std::string to_json_text(const Json& v) {
  std::string out;
  write_json(out, v);
  return out;
}

std::string to_json_pretty(const Json& v) {
  std::string out;
  write_json_pretty(out, v);
  return out;
}

std::string to_json_pretty_raw(const Json& v) {
  std::string out;
  write_walk<true, true>(out, v);
  return out;
}

// --- reading ----------------------------------------------------------------

namespace {


// What the pass before parsing found.
struct Prepared {
  bool within_depth = true;
  // The text with every lone surrogate escape written as "\ufffd"; made only
  // when there is one. The escapes have the same length, so no position moves.
  std::optional<std::string> patched;
};

// One pass over the text before the parser sees it: deeper documents are
// refused here (the parser itself keeps no limit), and lone surrogate escapes
// are found when the options ask for them to be replaced. Only escapes inside
// strings count; a backslash anywhere else makes the text invalid anyway.
Prepared prepare(std::string_view text, const JsonReadOptions& options) {
  Prepared out;
  std::size_t depth = 0;
  bool in_string = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        const int cp = options.replace_lone_surrogates ? detail::unicode_escape_at(text, i) : -1;
        if (detail::is_high_surrogate(cp) && detail::is_low_surrogate(detail::unicode_escape_at(text, i + 6))) {
          i += 11;  // a pair: both escapes
        } else if (detail::is_high_surrogate(cp) || detail::is_low_surrogate(cp)) {
          if (!out.patched) out.patched.emplace(text);
          std::memcpy(out.patched->data() + i + 2, "fffd", 4);
          i += 5;
        } else {
          ++i;  // the escaped character; hex digits need no skipping
        }
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > options.max_depth) {
        out.within_depth = false;
        return out;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return out;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, const JsonReadOptions& options) {
  try {
    const Prepared prepared = prepare(text, options);
    if (!prepared.within_depth) return std::nullopt;
    const std::string_view input = prepared.patched ? std::string_view(*prepared.patched) : text;
    Json v = Json::parse(input.data(), input.data() + input.size(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> read_count(const Json& v) {
  if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) return *u;
  if (const auto* i = v.get_ptr<const Json::number_integer_t*>()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

std::optional<double> read_number(const Json& v) {
  if (const auto* f = v.get_ptr<const Json::number_float_t*>()) return *f;
  if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) return static_cast<double>(*u);
  if (const auto* i = v.get_ptr<const Json::number_integer_t*>()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string_view> read_string(const Json& v) {
  if (const auto* s = v.get_ptr<const Json::string_t*>()) return std::string_view(*s);
  return std::nullopt;
}

namespace {

// A member name looked up in an object's (ordered) map. It orders against the
// stored names exactly as std::string does (bytes compared as unsigned char,
// then the shorter first), but compares in line: member names are short and
// usually differ within their first bytes, where a call to memcmp per tree
// node costs more than the comparison itself. Detectors look members up for
// every observation of a session at every run.
struct MemberName {
  std::string_view text;

  static int compare(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  friend bool operator<(const std::string& stored, const MemberName& probe) {
    return compare(stored, probe.text) < 0;
  }
  friend bool operator<(const MemberName& probe, const std::string& stored) {
    return compare(probe.text, stored) < 0;
  }
};

}  // namespace

const Json* find_member(const Json& obj, std::string_view key) {
  const auto* o = obj.get_ptr<const Json::object_t*>();
  if (o == nullptr) return nullptr;
  // The first name not ordered before the key; it is the member when equal.
  // Checking the length first spares a hit the second byte-wise walk that
  // find() would make.
  const auto it = o->lower_bound(MemberName{key});
  if (it == o->end() || std::string_view(it->first) != key) return nullptr;
  return &it->second;
}

}  // namespace zevra::sdk
