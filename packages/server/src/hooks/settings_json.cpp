#include "hooks/settings_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zevra::server::hooks {

namespace {

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

using sdk::detail::is_high_surrogate;
using sdk::detail::is_low_surrogate;
using sdk::detail::unicode_escape_at;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether `t` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && digit(t[i])) ++i;
    return i > start;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Stand-ins for lone surrogate escapes: U+100000 plus the surrogate's offset
// from U+D800 (11 bits) plus, above those, which of the escape's four hex
// digits were upper-case letters (4 bits), so that "\uD83D" and "\ud83d"
// come back as written.
constexpr char32_t kStandInFirst = 0x100000;
constexpr char32_t kStandInEnd = kStandInFirst + (char32_t{1} << 15);

// The stand-in for the lone surrogate escape "\uXXXX" whose digits are at `at`.
char32_t stand_in(std::string_view text, std::size_t at, int value) {
  char32_t upper = 0;
  for (std::size_t k = 0; k < 4; ++k)
    if (text[at + k] >= 'A' && text[at + k] <= 'F') upper |= char32_t{1} << (3 - k);
  return kStandInFirst + (upper << 11) + static_cast<char32_t>(value - 0xD800);
}

// The settings text as the parser is given it: a copy, when the text holds
// valid JSON that the parser refuses (a lone surrogate escape, which becomes
// the escaped surrogate pair of its stand-in, or a number beyond a double's
// range, which becomes 0: the value read from a number's text is never used).
// Malformed escapes and numbers are left for the parser to refuse.
struct ParserText {
  std::string copy;
  bool copied = false;
  std::size_t stand_ins = 0;
};

ParserText parser_text(std::string_view text) {
  ParserText result;
  std::size_t taken = 0;  // the text before this is in the copy
  auto substitute = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!result.copied) {
      result.copy.reserve(text.size() + 64);
      result.copied = true;
    }
    result.copy.append(text.substr(taken, from - taken));
    result.copy.append(with);
    taken = to;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"';) {
        if (text[i] != '\\') {
          ++i;
          continue;
        }
        const int unit = unicode_escape_at(text, i);
        if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) {
          i += unit < 0 ? 2 : 6;
          continue;
        }
        if (is_high_surrogate(unit) && is_low_surrogate(unicode_escape_at(text, i + 6))) {
          i += 12;  // a pair
          continue;
        }
        std::string pair;  // the stand-in, escaped as its UTF-16 pair
        sdk::detail::append_json_escape(pair, stand_in(text, i + 2, unit));
        substitute(i, i + 6, pair);
        ++result.stand_ins;
        i += 6;
      }
      ++i;
    } else if (c == '-' || digit(c)) {
      const std::size_t start = i;
      while (i < n && number_char(text[i])) ++i;
      const std::string_view number = text.substr(start, i - start);
      double value = 0;
      if (json_number(number) &&
          std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range)
        substitute(start, i, "0");
    } else {
      ++i;
    }
  }
  if (result.copied) result.copy.append(text.substr(taken));
  return result;
}

// How many stand-ins a UTF-8 text holds (F4 80..87 starts each).
std::size_t count_stand_ins(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xF4 && static_cast<unsigned char>(s[i + 1]) <= 0x87) ++count;
  return count;
}

// Builds the value from the parser's events. The parser hands over a number's
// value but not its text, so the text is taken from the input itself: the
// events come in the input's order, so the n-th number event belongs to the
// n-th number outside a string (of the original text: the parser's copy
// differs only inside strings and in numbers' digits).
class Reader {
 public:
  using Value = SettingsValue;

  explicit Reader(std::string_view text) : text_(text) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t) { return put_number(); }
  bool number_unsigned(Value::number_unsigned_t) { return put_number(); }
  bool number_float(Value::number_float_t, const Value::string_t&) { return put_number(); }
  bool string(Value::string_t& s) {
    stand_ins_ += count_stand_ins(s);
    return put(Value(std::move(s)));
  }
  bool binary(Value::binary_t&) { return false; }  // not from JSON text
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() {
    if (!unique_keys(open_.back()->get_ref<const Value::object_t&>())) return false;
    return close();
  }
  bool end_array() { return close(); }
  bool key(Value::string_t& k) {
    stand_ins_ += count_stand_ins(k);
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Value::exception&) { return false; }

  Value& root() { return root_; }
  const std::string& problem() const { return problem_; }
  std::size_t stand_ins() const { return stand_ins_; }

 private:
  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  // Entries are appended as they come, without the object's own search for
  // the key (linear in its size): keys held twice are looked for once the
  // object is complete.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& entries = parent.get_ref<Value::object_t&>();
    entries.Value::object_t::Container::emplace_back(std::move(key_), std::move(v));
    return &entries.back().second;
  }

  bool unique_keys(const Value::object_t& object) {
    if (object.size() < 2) return true;
    std::vector<const std::string*> keys;
    keys.reserve(object.size());
    for (const auto& entry : object) keys.push_back(&entry.first);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (*keys[i] != *keys[i - 1]) continue;
      problem_ = "an object in it holds the key ";
      sdk::write_json_string(problem_, *keys[i]);
      problem_ += " twice";
      return false;
    }
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= sdk::kMaxJsonDepth) {
      problem_ = fmt::format("it nests deeper than {} levels", sdk::kMaxJsonDepth);
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool put_number() {
    const std::string_view number = next_number_text();
    if (number.empty()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(number.data());
    return put(Value::binary(Value::binary_t::container_type(bytes, bytes + number.size())));
  }

  // The next number of the input after the last one taken.
  std::string_view next_number_text() {
    const std::size_t end = text_.size();
    while (pos_ < end) {
      const char c = text_[pos_];
      if (c == '"') {
        for (++pos_; pos_ < end && text_[pos_] != '"'; ++pos_)
          if (text_[pos_] == '\\') ++pos_;
        ++pos_;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const std::size_t start = pos_;
        while (pos_ < end && number_char(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
      } else {
        ++pos_;
      }
    }
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Value root_;
  std::vector<Value*> open_;  // the containers not yet closed, innermost last
  std::string key_;
  std::string problem_;
  std::size_t stand_ins_ = 0;  // in the strings and keys read
};

// Scalars and empty containers; false (writing nothing) for a non-empty
// container. A binary value is a number's text, written as it is.
bool write_leaf(std::string& out, const SettingsValue& v) {
  using T = SettingsValue::value_t;
  switch (v.type()) {
    case T::binary: {
      const auto& raw = v.get_binary();
      out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
      return true;
    }
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case T::number_integer:
      out += fmt::format("{}", v.get<std::int64_t>());
      return true;
    case T::number_unsigned:
      out += fmt::format("{}", v.get<std::uint64_t>());
      return true;
    case T::number_float:
      sdk::write_json_number(out, v.get<double>());
      return true;
    case T::string:
      sdk::write_json_string(out, v.get_ref<const std::string&>());
      return true;
    case T::array:
      if (!v.empty()) return false;
      out += "[]";
      return true;
    case T::object:
      if (!v.empty()) return false;
      out += "{}";
      return true;
    case T::null:
    case T::discarded:
      break;
  }
  out += "null";
  return true;
}

// One open container of the writer's walk.
struct WriteFrame {
  const SettingsValue* container;
  std::size_t next = 0;  // the index of the next element or entry
};

void newline_indent(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

// Indented by two spaces per level, ": " after keys. The open containers are
// kept on a stack of their own, so no depth of value can exhaust the machine
// stack.
std::string pretty_text(const SettingsValue& root) {
  std::string out;
  if (write_leaf(out, root)) return out;
  std::vector<WriteFrame> open;
  auto enter = [&](const SettingsValue& v) {
    if (write_leaf(out, v)) return;
    out.push_back(v.is_object() ? '{' : '[');
    open.push_back({&v, 0});
  };
  enter(root);
  while (!open.empty()) {
    WriteFrame& frame = open.back();
    const SettingsValue& container = *frame.container;
    const std::size_t index = frame.next++;
    if (index == container.size()) {
      const bool is_object = container.is_object();
      open.pop_back();
      newline_indent(out, open.size());
      out.push_back(is_object ? '}' : ']');
      continue;
    }
    if (index > 0) out.push_back(',');
    newline_indent(out, open.size());
    if (container.is_object()) {
      const auto& object = container.get_ref<const SettingsValue::object_t&>();
      const auto& entry = object.SettingsValue::object_t::Container::operator[](index);
      sdk::write_json_string(out, entry.first);
      out += ": ";
      enter(entry.second);
    } else {
      enter(container.get_ref<const SettingsValue::array_t&>()[index]);
    }
  }
  return out;
}

// The text with each stand-in written back as the lone surrogate escape it
// stands for.
std::string with_lone_surrogate_escapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = sdk::detail::decode_utf8(text.data() + i, text.data() + text.size(), cp);
    if (n == 4 && cp >= kStandInFirst && cp < kStandInEnd) {
      const char32_t offset = cp - kStandInFirst;
      const char32_t unit = 0xD800 + (offset & 0x7FF);
      const char32_t upper = offset >> 11;
      constexpr char kLower[] = "0123456789abcdef";
      constexpr char kUpper[] = "0123456789ABCDEF";
      out += "\\u";
      for (int k = 0; k < 4; ++k) {
        const unsigned digit_value = (unit >> (12 - 4 * k)) & 0xF;
        out += ((upper >> (3 - k)) & 1) ? kUpper[digit_value] : kLower[digit_value];
      }
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

SettingsJson read_settings_json(std::string_view text) {
  SettingsJson result;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
    result.form.byte_order_mark = true;
    // The parser would pass over a second one, which writing back would drop.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      result.problem = "it is not valid JSON";
      return result;
    }
  }
  // A JSON text holds line ends only between its tokens.
  const std::size_t line_end = text.find('\n');
  result.form.crlf = line_end != std::string_view::npos && line_end > 0 && text[line_end - 1] == '\r';
  try {
    const ParserText parsed = parser_text(text);
    const std::string_view input = parsed.copied ? std::string_view(parsed.copy) : text;
    Reader reader(text);
    if (!SettingsValue::sax_parse(input.data(), input.data() + input.size(), &reader)) {
      result.problem = reader.problem().empty() ? "it is not valid JSON" : reader.problem();
    } else if (parsed.stand_ins > 0 && reader.stand_ins() != parsed.stand_ins) {
      result.problem = "it holds characters of U+100000..U+107FFF beside a lone surrogate escape";
    } else {
      result.value = std::move(reader.root());
      result.form.lone_surrogates = parsed.stand_ins > 0;
    }
  } catch (const std::exception&) {
    result.problem = "it is not valid JSON";
  }
  return result;
}

std::string write_settings_json(const SettingsValue& value, const SettingsForm& form) {
  std::string text = pretty_text(value);
  if (form.lone_surrogates) text = with_lone_surrogate_escapes(text);
  std::string out;
  if (form.byte_order_mark) out = kByteOrderMark;
  if (!form.crlf) return out.empty() ? text : out + text;
  out.reserve(out.size() + text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace zevra::server::hooks
