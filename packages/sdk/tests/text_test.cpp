/*
 * Tests the SDK text helpers: Unicode lower-casing, the JSON-style and debug escaping forms, the
 * debug spelling of doubles, and the debug rendering of JSON values and string lists. Each test is
 * a table of inputs and expected text run in a loop. The writers append to a caller's string, so
 * the wrappers below return fresh strings, and some tests seed a prefix to prove nothing is
 * overwritten. The value tests also compare against a plain recursive reference and nest 100000
 * levels deep.
 */
#include "zevra/sdk/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using zevra::sdk::Json;
using zevra::sdk::to_lower;

// The string starts empty, so the result holds only what write_debug_quoted added, surrounding
// quotes included.
std::string debug_quoted(std::string_view s) {
  std::string out;
  zevra::sdk::write_debug_quoted(out, s);
  return out;
}

std::string debug_number(double v) {
  std::string out;
  zevra::sdk::write_debug_number(out, v);
  return out;
}

// debug_reference below relies on this for every value that is not an array or object.
std::string debug_value(const Json& v) {
  std::string out;
  zevra::sdk::write_debug_value(out, v);
  return out;
}

// --- lower-casing ------------------------------------------------------------------

TEST(ToLower, FullUnicodeMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Hello, WORLD 123!", "hello, world 123!"},
      {"\xC4\xB0", "i\xCC\x87"},                     // U+0130 -> i + U+0307
      {"\xC4\xB0gnore", "i\xCC\x87gnore"},
      {"\xE2\x84\xAA", "k"},                         // U+212A KELVIN SIGN
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},      // ÀÉ -> àé
      {"IGNORE \xC3\x89T\xC3\x89", "ignore \xC3\xA9t\xC3\xA9"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},                  // U+1E9E -> ß
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ -> при
      {"\xF0\x9F\x98\x80 OK", "\xF0\x9F\x98\x80 ok"},
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},           // ill-formed byte
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower(in), want) << in;
}

TEST(ToLower, AsciiShortcutAgreesWithTheUnicodeMapping) {
  // A non-ASCII tail sends the text through ICU; the ASCII part must come out
  // as the ASCII-only shortcut would give it.
  for (int b = 0; b < 0x80; ++b) {
    // Every single ASCII byte, NUL and controls included, is tried alone and then before a
    // two-byte letter that forces the full mapping.
    const std::string ch(1, static_cast<char>(b));
    // Only A to Z change, by adding 32: 'G' (71) becomes 'g' (103), while '@' and '[' on either
    // side of the range stay.
    const std::string want = (b >= 'A' && b <= 'Z') ? std::string(1, static_cast<char>(b + 32)) : ch;
    EXPECT_EQ(to_lower(ch), want) << b;
    EXPECT_EQ(to_lower(ch + "\xC3\x89"), want + "\xC3\xA9") << b;
  }
}

// --- debug quoting -----------------------------------------------------------------

// One classifier of what must not reach a terminal raw, shared by both
// escaping forms: the JSON-style form escapes exactly those characters; the
// debug form escapes them and its own non-printable extras.
TEST(EscapedText, TerminalControlsInBothForms) {
  using zevra::sdk::EscapeForm;
  // cp and control check the classifier directly; json and debug give each form's output without
  // surrounding quotes.
  struct Row {
    const char* name;
    std::string in;
    char32_t cp;  // the one character of `in`; kNone when it is not one
    bool control;
    std::string json;
    std::string debug;
  };
  // Above the Unicode range, so no real character matches it; rows of several characters or
  // ill-formed bytes use it to skip the classifier check.
  constexpr char32_t kNone = 0xFFFFFFFF;
  // The three bytes that, per the rows below, every ill-formed sequence must turn into.
  const std::string R = "\xEF\xBF\xBD";
  const Row rows[] = {
      // Already escaped everywhere: C0, DEL, C1, the bidirectional
      // embeddings, overrides and isolates.
      {"NUL", std::string("\0", 1), 0x0, true, "\\u0000", "\\0"},
      {"ESC", "\x1b", 0x1B, true, "\\u001b", "\\u{1b}"},
      {"line feed", "\n", 0x0A, true, "\\n", "\\n"},
      {"DEL", "\x7f", 0x7F, true, "\\u007f", "\\u{7f}"},
      {"U+0080", "\xC2\x80", 0x80, true, "\\u0080", "\\u{80}"},
      {"CSI U+009B", "\xC2\x9B", 0x9B, true, "\\u009b", "\\u{9b}"},
      {"U+009F", "\xC2\x9F", 0x9F, true, "\\u009f", "\\u{9f}"},
      {"LRE U+202A", "\xE2\x80\xAA", 0x202A, true, "\\u202a", "\\u{202a}"},
      {"RLO U+202E", "\xE2\x80\xAE", 0x202E, true, "\\u202e", "\\u{202e}"},
      {"LRI U+2066", "\xE2\x81\xA6", 0x2066, true, "\\u2066", "\\u{2066}"},
      {"PDI U+2069", "\xE2\x81\xA9", 0x2069, true, "\\u2069", "\\u{2069}"},
      // The marks, the separators and the other format controls.
      {"LRM U+200E", "\xE2\x80\x8E", 0x200E, true, "\\u200e", "\\u{200e}"},
      {"RLM U+200F", "\xE2\x80\x8F", 0x200F, true, "\\u200f", "\\u{200f}"},
      {"ALM U+061C", "\xD8\x9C", 0x061C, true, "\\u061c", "\\u{61c}"},
      {"LS U+2028", "\xE2\x80\xA8", 0x2028, true, "\\u2028", "\\u{2028}"},
      {"PS U+2029", "\xE2\x80\xA9", 0x2029, true, "\\u2029", "\\u{2029}"},
      {"soft hyphen U+00AD", "\xC2\xAD", 0xAD, true, "\\u00ad", "\\u{ad}"},
      {"zero-width space U+200B", "\xE2\x80\x8B", 0x200B, true, "\\u200b", "\\u{200b}"},
      {"word joiner U+2060", "\xE2\x81\xA0", 0x2060, true, "\\u2060", "\\u{2060}"},
      {"BOM U+FEFF", "\xEF\xBB\xBF", 0xFEFF, true, "\\ufeff", "\\u{feff}"},
      {"tag U+E0001, beyond U+FFFF", "\xF3\xA0\x80\x81", 0xE0001, true, "\\udb40\\udc01", "\\u{e0001}"},
      // Not terminal controls: raw in the JSON-style form; some of them
      // escaped by the debug rule all the same. The non-joiner and joiner
      // are text, unlike the other format characters.
      {"no-break space U+00A0 (Zs)", "\xC2\xA0", 0xA0, false, "\xC2\xA0", "\\u{a0}"},
      {"U+202F after the overrides (Zs)", "\xE2\x80\xAF", 0x202F, false, "\xE2\x80\xAF", "\\u{202f}"},
      {"combining acute U+0301", "\xCC\x81", 0x301, false, "\xCC\x81", "\\u{301}"},
      {"private use U+E000", "\xEE\x80\x80", 0xE000, false, "\xEE\x80\x80", "\\u{e000}"},
      {"ZWNJ U+200C", "\xE2\x80\x8C", 0x200C, false, "\xE2\x80\x8C", "\\u{200c}"},
      {"ZWJ U+200D", "\xE2\x80\x8D", 0x200D, false, "\xE2\x80\x8D", "\\u{200d}"},
      {"e acute", "\xC3\xA9", 0xE9, false, "\xC3\xA9", "\xC3\xA9"},
      {"emoji", "\xF0\x9F\x98\x80", 0x1F600, false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"quote and backslash", "\"\\", kNone, false, "\"\\", "\\\"\\\\"},
      {"a real U+FFFD", R, 0xFFFD, false, R, R},
      // Ill-formed UTF-8 becomes U+FFFD in both forms.
      {"invalid byte", "a\xFF" "b", kNone, false, "a" + R + "b", "a" + R + "b"},
      {"lone 8-bit CSI", "\x9B", kNone, false, R, R},
      {"cut sequence", "\xE2\x80", kNone, false, R, R},
      {"encoded surrogate", "\xED\xA0\x80", kNone, false, R + R + R, R + R + R},
      {"between escapes", "\x1b\xFF\xE2\x80\x8E", kNone, false, "\\u001b" + R + "\\u200e", "\\u{1b}" + R + "\\u{200e}"},
  };
  // Each row is checked four ways: the classifier, both forms of append_escaped, and the quoted
  // debug writer, which must equal the debug form inside double quotes.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.cp != kNone) {
      EXPECT_EQ(zevra::sdk::is_terminal_control(r.cp), r.control);
    }
    // The leading '<' proves append_escaped appends after existing text.
    std::string json = "<";
    zevra::sdk::append_escaped(json, r.in, EscapeForm::json);
    EXPECT_EQ(json, "<" + r.json);
    std::string debug = "<";
    zevra::sdk::append_escaped(debug, r.in, EscapeForm::debug);
    EXPECT_EQ(debug, "<" + r.debug);
    EXPECT_EQ(debug_quoted(r.in), "\"" + r.debug + "\"");
  }
}


TEST(DebugQuoted, QuotingRule) {
  // Controls, separators, format and private-use characters, unassigned code points and combining
  // marks are escaped. Letters, emoji with skin-tone modifiers and a real replacement character
  // pass through, and a single quote never needs escaping.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"'", R"("'")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01", R"("\u{1}")"},
      {"\x08\x0b\x0c\x1b\x1f", R"("\u{8}\u{b}\u{c}\u{1b}\u{1f}")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xC2\x80", R"("\u{80}")"},           // C1 control
      {"\xC2\xA0", R"("\u{a0}")"},           // no-break space (Zs)
      {"\xC2\xAD", R"("\u{ad}")"},           // soft hyphen (Cf)
      {"\xE3\x80\x80", R"("\u{3000}")"},     // ideographic space (Zs)
      {"\xE2\x80\x8B", R"("\u{200b}")"},     // zero-width space (Cf)
      {"\xE2\x80\x8D", R"("\u{200d}")"},     // zero-width joiner (Cf)
      {"\xE2\x80\xA8", R"("\u{2028}")"},     // line separator (Zl)
      {"\xE2\x80\xA9", R"("\u{2029}")"},     // paragraph separator (Zp)
      {"\xEF\xBB\xBF", R"("\u{feff}")"},     // BOM (Cf)
      {"\xEE\x80\x80", R"("\u{e000}")"},     // private use (Co)
      {"\xCD\xB8", R"("\u{378}")"},          // unassigned (Cn)
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
      {"e\xCC\x81", R"("e\u{301}")"},        // combining acute accent (Grapheme_Extend)
      {"\xEF\xB8\x8F", R"("\u{fe0f}")"},     // variation selector (Grapheme_Extend)
      {"\xC3\xA9", "\"\xC3\xA9\""},          // é unchanged
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB", "\"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB\""},  // skin-tone modifier unchanged
      {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},  // ill-formed byte shows as U+FFFD
      {"line\nand\ttab \"q\" 'single' \x01 \xC3\xA9", R"("line\nand\ttab \"q\" 'single' \u{1} )" "\xC3\xA9\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(debug_quoted(in), want) << in;
}

// --- debug numbers -----------------------------------------------------------------

TEST(DebugNumber, DebugNumberRule) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain decimal, with at least one digit after the point, holds from 0.0001 up to below 1e16;
  // 9.999e-5 and 1e16 fall just outside. Outside that range the exponent form has no plus sign or
  // leading zeros. Zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.85, "0.85"},
      {0.05, "0.05"},
      {0.0001, "0.0001"},
      {-0.0001, "-0.0001"},
      {0.00015, "0.00015"},
      {9.999e-5, "9.999e-5"},
      {0.00001, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {-1.5e-5, "-1.5e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {-1.5e16, "-1.5e16"},
      {1e300, "1e300"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(debug_number(v), want) << v;
}

// --- free values -------------------------------------------------------------------

TEST(DebugValue, FreeValueRule) {
  // Numbers follow a different rule from write_debug_number: 1e16 gives 1e+16 and 0.00001 stays
  // decimal here. Integers show no fraction, while 1.0 keeps one. Object keys come out in sorted
  // byte order, so "B" precedes "a\t", and keys and strings use debug quoting.
  const std::pair<Json, std::string> cases[] = {
      {Json(nullptr), "Null"},
      {Json(true), "Bool(true)"},
      {Json(false), "Bool(false)"},
      {Json(5), "Number(5)"},
      {Json(-3), "Number(-3)"},
      {Json(UINT64_MAX), "Number(18446744073709551615)"},
      {Json(2.5), "Number(2.5)"},
      {Json(1.0), "Number(1.0)"},
      {Json(1e16), "Number(1e+16)"},
      {Json(0.00001), "Number(0.00001)"},
      {Json(1e-6), "Number(1e-6)"},
      {Json("ls"), R"(String("ls"))"},
      {Json("a\"b\n\x01"), R"(String("a\"b\n\u{1}"))"},
      {Json::array(), "Array []"},
      {Json::object(), "Object {}"},
      {Json{{"command", "ls"}}, R"(Object {"command": String("ls")})"},
      {Json::parse(R"([1,[null,{"b":true,"a":"x\n"}],[],{}])"),
       R"(Array [Number(1), Array [Null, Object {"a": String("x\n"), "b": Bool(true)}], Array [], Object {}])"},
      {Json::parse(R"({"z":1,"B":2,"a\t":{"k":[2.5]}})"),
       R"(Object {"B": Number(2), "a\t": Object {"k": Array [Number(2.5)]}, "z": Number(1)})"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(debug_value(v), want) << v.dump();
}

// A plain recursive statement of the free value rule, for values of modest
// depth.
std::string debug_reference(const Json& v) {
  // Only containers are handled here, joined with ", "; every other value goes to debug_value, so
  // the reference restates just the nesting.
  if (v.is_array()) {
    std::string out = "Array [";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += debug_reference(v[i]);
    }
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "Object {";
    bool first = true;
    // items() walks the stored key order, which the free value rule must reproduce.
    for (const auto& [k, item] : v.items()) {
      if (!first) out += ", ";
      out += debug_quoted(k);
      out += ": ";
      out += debug_reference(item);
      first = false;
    }
    return out + "}";
  }
  return debug_value(v);
}

TEST(DebugValue, SiblingsAroundDeepContainers) {
  // Entries before and after nested containers, in two chains deeper than the
  // walk keeps on the machine stack.
  for (const int depth : {1, 23, 24, 25, 60}) {
    SCOPED_TRACE(depth);
    Json chain = Json::array();
    // Each level puts the previous chain under "m", between scalar "a" and array "z". In sorted
    // output every nested container therefore has entries on both sides, and the whole chain
    // appears twice with siblings around it, so a separator or bracket lost on returning from
    // depth shows up.
    for (int i = 0; i < depth; ++i) {
      Json level = Json::object();
      level["a"] = i;
      level["m"] = std::move(chain);
      level["z"] = Json::array({i, "s\n", Json::object({{"k", Json::array()}})});
      chain = std::move(level);
    }
    const Json v = Json::array({chain, 2.5, chain, Json::object({{"end", nullptr}})});
    EXPECT_EQ(debug_value(v), debug_reference(v));
  }
}

TEST(DebugValue, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 100000;
  // Only the start and end of the text are compared, which shows the walk reached the bottom and
  // closed every level.
  Json v = Json::object();
  for (int i = 0; i < kDepth; ++i) {
    Json outer = Json::object();
    outer["k"] = std::move(v);
    v = std::move(outer);
  }
  const std::string text = debug_value(v);
  // 13 characters: "Object" 6, space 1, "{" 1, "\"k\"" 3, ":" 1, space 1.
  EXPECT_EQ(text.substr(0, 13), R"(Object {"k": )");
  // The innermost empty object prints as Object {}, then one '}' per wrapping level follows it.
  const std::string tail = R"("k": Object {})" + std::string(kDepth, '}');
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(DebugList, ListOfTexts) {
  // Items are debug-quoted and joined with ", " inside brackets, so the no-break space is escaped
  // and é is left raw.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "[]"},
      {{"a"}, R"(["a"])"},
      {{"a", "b\"c", ""}, R"(["a", "b\"c", ""])"},
      {{"\xC2\xA0", "\xC3\xA9"}, "[\"\\u{a0}\", \"\xC3\xA9\"]"},
  };
  for (const auto& [items, want] : cases) {
    std::string out = ">";
    zevra::sdk::write_debug_list(out, items);
    EXPECT_EQ(out, ">" + want);
  }
}

}  // namespace
