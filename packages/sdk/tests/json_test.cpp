/*
 * Tests the SDK's JSON layer: the number and string writers, the compact and pretty value writers,
 * the parser with its depth limit and optional lone-surrogate repair, the readers that pull
 * counts, numbers, strings and members out of a Json, and the UTF-8 check. Writing and parsing are
 * tied together by round trips: random doubles and random byte strings are written, parsed back
 * and compared. Several layouts are also compared with Json's own dump(). Integral doubles keep a
 * fraction or an exponent, so a written float parses back as a float rather than as an integer.
 */
#include "zevra/sdk/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using zevra::sdk::Json;
using zevra::sdk::parse_json;
using zevra::sdk::to_json_pretty;
using zevra::sdk::to_json_text;

// Writes one double into a fresh string, so each case sees only that number's text.
std::string number_text(double v) {
  std::string out;
  zevra::sdk::write_json_number(out, v);
  return out;
}

// Writes one string into a fresh buffer, with its surrounding quotes and escapes.
std::string string_text(std::string_view s) {
  std::string out;
  zevra::sdk::write_json_string(out, s);
  return out;
}

// --- numbers -------------------------------------------------------------------

struct NumberCase {
  double value;
  const char* text;
};

// Plain decimal is used from 1e-5 up to values below 1e16, always with at least one fractional
// digit (100.0, -0.0). Outside that range, the shortest digits take an exponent with an explicit
// sign: 1e-6 becomes "1e-6" and 1e16 becomes "1e+16". NaN and both infinities become null.
TEST(JsonNumber, FollowsTheNumberRule) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {0.85, "0.85"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {12345.0, "12345.0"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-5, "0.000015"},
      {-0.00001, "-0.00001"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1.2345e-6, "1.2345e-6"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.23e17, "1.23e+17"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {1.5e-310, "1.5e-310"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    // For example, 1.5e-5 is still inside the plain range and prints as 0.000015, while 2.5e-7
    // falls below it and prints as 2.5e-7. Streaming the value in the failure message shows which
    // case broke.
    EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
  }
}

// Random 64-bit patterns reinterpreted as doubles reach subnormals, negative zero and every
// exponent. The fixed seed keeps the same 20000 samples on every run.
TEST(JsonNumber, ShortestDigitsReadBackExactly) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    double v;
    const std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    // NaN and the infinities are skipped because they are written as null and cannot read back as
    // the same bits.
    if (!std::isfinite(v)) continue;
    const std::string text = number_text(v);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text, and the result is compared bit for bit, so the check
    // tells -0.0 from 0.0 and catches any digit that was lost.
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    // A value read back by the JSON parser keeps its floating kind.
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed && parsed->is_number_float()) << text;
  }
}

TEST(JsonNumber, FloatsInsideValuesUseTheRule) {
  // Members inside an object follow the same number rule, and the NaN member becomes null rather
  // than an invalid token.
  const Json v = {{"a", 1e15}, {"b", 0.00001}, {"c", 1e-6}, {"d", std::nan("")}, {"e", 1e16}};
  EXPECT_EQ(to_json_text(v), R"({"a":1000000000000000.0,"b":0.00001,"c":1e-6,"d":null,"e":1e+16})");
}

TEST(JsonNumber, JsonNumberHelperTurnsNonFiniteIntoNull) {
  // json_number turns a non-finite value into a null Json. A finite value stays a float, so 1.0 is
  // written with its fraction.
  EXPECT_TRUE(zevra::sdk::json_number(std::nan("")).is_null());
  EXPECT_TRUE(zevra::sdk::json_number(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(zevra::sdk::json_number(-std::numeric_limits<double>::infinity()).is_null());
  const Json one = zevra::sdk::json_number(1.0);
  ASSERT_TRUE(one.is_number_float());
  EXPECT_EQ(to_json_text(one), "1.0");
}

// Integer kinds print without a fraction or an exponent across their whole range, including the
// most negative int64, whose magnitude has no positive int64 counterpart.
TEST(JsonNumber, IntegersInPlainDecimal) {
  const std::pair<Json, const char*> cases[] = {
      {Json(std::uint64_t{0}), "0"},
      {Json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Json(std::int64_t{-1}), "-1"},
      {Json(std::int64_t{5}), "5"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(to_json_text(v), text);
}

// --- strings -------------------------------------------------------------------

struct StringCase {
  std::string in;
  std::string out;  // without the surrounding quotes
};

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
  const std::vector<StringCase> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\0", 1), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x0b", "\\u000b"},
      {"\x1f", "\\u001f"},
      {"\x1b[0m", "\\u001b[0m"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"a/b</script>", "a/b</script>"},
      {"'", "'"},
      {"\xC3\xA9", "\xC3\xA9"},                  // é
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},          // U+2028 stays raw
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // a genuine U+FFFD
      {"say \"hi\"\\\n\x01\xC3\xA9", "say \\\"hi\\\"\\\\\\n\\u0001\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_text(c.in), "\"" + c.out + "\"") << "input " << c.in;
  }
}

TEST(JsonString, EscapesAtEveryPositionOfLongRuns) {
  // The writer copies clean runs in blocks; a special byte at any offset of a
  // block (and across block edges) must still be seen.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x02", "\\u0002"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"}, {"\x7F", "\x7F"}, {" ", " "},
  };
  // Each input is the special text padded to a fixed total of 19 padding bytes. For pos 3 that is
  // three 'a', the special, then sixteen 'z', so the special lands at every offset from 0 to 19.
  for (const auto& [raw, escaped] : specials) {
    for (std::size_t pos = 0; pos < 20; ++pos) {
      const std::string in = std::string(pos, 'a') + raw + std::string(19 - pos, 'z');
      const std::string want = "\"" + std::string(pos, 'a') + escaped + std::string(19 - pos, 'z') + "\"";
      ASSERT_EQ(string_text(in), want) << "position " << pos;
    }
  }
}

// Ill-formed bytes become U+FFFD. A cut-off but otherwise valid prefix counts as one unit, so
// "\xE2\x82" gives a single replacement. A lead byte followed by an out-of-range byte is replaced
// alone, and each following byte is then judged alone, so an encoded surrogate or a value above
// U+10FFFF gives one replacement per byte.
TEST(JsonString, ReplacesIllFormedUtf8) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<StringCase> cases = {
      {"\xFF", R},
      {"\x80", R},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC3", R},                              // cut two-byte sequence
      {"\xC3(", R + "("},                       // bad continuation
      {"\xC0\xAF", R + R},                      // overlong
      {"\xE2\x82", R},                          // cut three-byte sequence: one replacement
      {"\xE2\x82z", R + "z"},
      {"\xED\xA0\x80", R + R + R},              // UTF-16 surrogate
      {"\xF0\x9F\x98", R},                      // cut four-byte sequence
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xF5\x80", R + R},
      {"ok\xC3\xA9\xFF\xC3\xA9", "ok\xC3\xA9" + R + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_text(c.in), "\"" + c.out + "\"") << "input bytes " << c.in.size();
  }
}

// Lengths run from 0 to 39 with arbitrary bytes. Whatever the input, the output must parse as a
// JSON string, and writing the parsed value again must give the same text.
TEST(JsonString, AnyBytesGiveTextThatParsesBack) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s(rng() % 40, '\0');
    for (char& ch : s) ch = static_cast<char>(rng() % 256);
    const std::string text = string_text(s);
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_TRUE(parsed->is_string());
    // The replaced text is well formed, so writing it again changes nothing.
    ASSERT_EQ(to_json_text(*parsed), text);
  }
}

TEST(JsonString, WellFormedTextRoundTrips) {
  const std::string samples[] = {
      "", "abc", "tab\there", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::string("nul\0mid", 7),
      "quote\"back\\slash", "\x7f\x1f\x01",
  };
  for (const auto& s : samples) {
    const auto parsed = parse_json(string_text(s));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->get_ref<const std::string&>(), s);
  }
}

// --- values --------------------------------------------------------------------

TEST(JsonWrite, CompactValues) {
  // Rewriting a parsed value drops whitespace and sorts object keys byte-wise at every level. It
  // also keeps number kinds: -2 stays an integer, while 2.50 and 1E3 are floats written as 2.5 and
  // 1000.0.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"( [ 1 , -2 , "x" , null ] )", R"([1,-2,"x",null])"},
      {R"({"b":1,"a":{"d":[],"c":{}}})", R"({"a":{"c":{},"d":[]},"b":1})"},
      // byte-wise key order: upper case before lower case, non-ASCII last
      {"{\"b\":0,\"\xC3\xA9\":1,\"B\":2,\"a\":3,\"\":4}", "{\"\":4,\"B\":2,\"a\":3,\"b\":0,\"\xC3\xA9\":1}"},
      {R"([[[]],[{}],[[1]]])", R"([[[]],[{}],[[1]]])"},
      {R"({"k\n":"v\u0001"})", R"({"k\n":"v\u0001"})"},
      {"[2.50, 1E3, 0.0]", "[2.5,1000.0,0.0]"},
  };
  for (const auto& [in, want] : cases) {
    const auto v = parse_json(in);
    ASSERT_TRUE(v.has_value()) << in;
    EXPECT_EQ(to_json_text(*v), want);
  }
}

TEST(JsonWrite, AppendsToExistingText) {
  // Both writers append to the buffer they are given instead of clearing it. A pretty empty object
  // adds only {}.
  std::string out = "prefix:";
  zevra::sdk::write_json(out, Json::array({1, 2}));
  EXPECT_EQ(out, "prefix:[1,2]");
  zevra::sdk::write_json_pretty(out, Json::object());
  EXPECT_EQ(out, "prefix:[1,2]{}");
}

// Pretty output indents two spaces per level, puts ": " after each sorted key, and keeps empty
// containers on one line. A lone scalar or empty container gets no newline at all.
TEST(JsonWrite, PrettyLayout) {
  const auto v = parse_json(R"({"b":[1,{"c":null,"a":"x"}],"a":1,"d":{},"e":[],"f":{"g":[true]}})");
  ASSERT_TRUE(v.has_value());
  const char* want =
      "{\n"
      "  \"a\": 1,\n"
      "  \"b\": [\n"
      "    1,\n"
      "    {\n"
      "      \"a\": \"x\",\n"
      "      \"c\": null\n"
      "    }\n"
      "  ],\n"
      "  \"d\": {},\n"
      "  \"e\": [],\n"
      "  \"f\": {\n"
      "    \"g\": [\n"
      "      true\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(to_json_pretty(*v), want);
  EXPECT_EQ(to_json_pretty(Json(5)), "5");
  EXPECT_EQ(to_json_pretty(Json::array()), "[]");
  EXPECT_EQ(to_json_pretty(Json::object()), "{}");
}

TEST(JsonWrite, MatchesNlohmannWhereTheRulesAgree) {
  // Without floating-point numbers the layouts are the same as nlohmann's.
  const char* texts[] = {
      R"({"z":[1,2,{"y":"a\"b","x":[[],[{}]]}],"a":null,"m":{"n":{"o":{"p":-5}}}})",
      R"([{"k":"\u0000\u001f\t/"},[],"text",18446744073709551615,-9223372036854775808])",
      R"({"":{"":[]}})",
  };
  // These float-free texts include the widest unsigned and most negative signed integers and
  // control escapes, and both the compact and two-space pretty forms must equal dump() and
  // dump(2).
  for (const char* t : texts) {
    const auto v = parse_json(t);
    ASSERT_TRUE(v.has_value()) << t;
    EXPECT_EQ(to_json_text(*v), v->dump());
    EXPECT_EQ(to_json_pretty(*v), v->dump(2));
  }
}

// The test name requires that 200000 levels not exhaust the stack. The length is 2 * (kDepth + 1)
// because the innermost empty array and each of the kDepth wrappers add one '[' and one ']'. For
// kDepth 2, the text is [[[]]], six bytes.
TEST(JsonWrite, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  Json v = Json::array();
  for (int i = 0; i < kDepth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  const std::string text = to_json_text(v);
  EXPECT_EQ(text.size(), 2u * (kDepth + 1));
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_EQ(text.substr(text.size() - 3), "]]]");
}

// Two chains, each deeper than the walk keeps on the machine stack, with
// entries before and after every nested container: the walk must come back to
// each level where it left off, also after its frames moved to the heap and
// when the second chain reuses the slots of the first.
Json sibling_chains(int depth) {
  // The keys of each level sort as a, m, z, so the nested chain under m is written between a
  // scalar member before it and an array member after it.
  Json chain = Json::array();
  for (int i = 0; i < depth; ++i) {
    Json level = Json::object();
    level["a"] = i;
    level["m"] = std::move(chain);
    level["z"] = Json::array({i, "s", Json::object({{"k", Json::array()}})});
    chain = std::move(level);
  }
  // The same chain appears twice, with a number between the copies and an object after them. The
  // walk must therefore finish one deep chain, write a sibling, and descend again.
  return Json::array({chain, 7, chain, Json::object({{"end", true}})});
}

TEST(JsonWrite, SiblingsAroundDeepContainersMatchNlohmann) {
  // Each depth is compared in both layouts against Json's own dump(), which serves as the
  // reference output.
  for (const int depth : {1, 23, 24, 25, 60}) {
    SCOPED_TRACE(depth);
    const Json v = sibling_chains(depth);
    EXPECT_EQ(to_json_text(v), v.dump());
    EXPECT_EQ(to_json_pretty(v), v.dump(2));
  }
}

TEST(JsonWrite, DeepPrettyNestingIndentsEveryLevel) {
  constexpr std::size_t kDepth = 3000;  // the indentation grows with the square of the depth
  Json v = Json::object({{"leaf", 1}});
  for (std::size_t i = 0; i < kDepth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  const std::string text = to_json_pretty(v);
  // The leaf member sits inside kDepth arrays and one object, so its line is indented by 2 *
  // (kDepth + 1) spaces; with kDepth 1 that would be four. The text must end with the two
  // outermost closing brackets, the inner one indented by two spaces.
  const std::string leaf = "\n" + std::string(2 * (kDepth + 1), ' ') + "\"leaf\": 1\n";
  EXPECT_NE(text.find(leaf), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "\n  ]\n]");
}

// --- parsing and readers -----------------------------------------------------------

TEST(JsonParse, RefusesBadText) {
  // The refused texts cover empty and blank input, truncation, trailing commas and trailing text,
  // single quotes, comments, raw control bytes and ill-formed UTF-8 in strings, a lone surrogate
  // escape under the default options, leading zeros, a leading plus, and NaN.
  const std::string bad[] = {
      "",      " ",     "{",        "[1,]",      "1 2",        "nul",       "{} x",
      "{'a':1}", "[1] // c", "\"\xFF\"", "\"\\ud800\"", "\"a\nb\"", "01",  "+1",
      "NaN",   "[",     "{\"a\" 1}", "\"\xC0\xAF\"",
  };
  for (const auto& t : bad) EXPECT_FALSE(parse_json(t).has_value()) << t;
}

// Lone surrogate escapes read as U+FFFD when asked; every other escape and
// every raw byte reads exactly as without the option.
TEST(JsonParse, ReplacesLoneSurrogateEscapesWhenAsked) {
  const zevra::sdk::JsonReadOptions lenient{.replace_lone_surrogates = true};
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    const char* name;
    std::string text;
    Json want;
    bool lone;  // the strict reading refuses it
  };
  const Case cases[] = {
      {"high alone", R"("\ud83d")", fffd, true},
      {"upper-case hex", R"("\uD83D")", fffd, true},
      {"low alone", R"("\ude00")", fffd, true},
      {"pair", R"("\ud83d\ude00")", grin, false},
      {"upper-case pair", R"("\uD83D\uDE00")", grin, false},
      {"high at the end", R"("cut \ud83d")", "cut " + fffd, true},
      {"high before a non-low escape", R"("\ud83d\u0041")", fffd + "A", true},
      {"high before a control escape", R"("\ud83d\n")", fffd + "\n", true},
      {"two highs, then a low", R"("\ud83d\ud83d\ude00")", fffd + grin, true},
      {"low before high", R"("\ude00\ud83d")", fffd + fffd, true},
      {"escaped backslash, then text", R"("\\ud83d")", R"(\ud83d)", false},
      {"escaped backslash, then a lone escape", R"("\\\ud83d")", "\\" + fffd, true},
      {"high, then an escaped backslash and text", R"("\ud83d\\ude00")", fffd + R"(\ude00)", true},
      {"ordinary escape", R"("\u00e9")", "\xC3\xA9", false},
      {"in two strings", R"(["\ud83d","a\ude00b"])", Json::array({fffd, "a" + fffd + "b"}), true},
      {"in keys", R"({"\ud83d":"\ude00","k\ud83d\ude00":1})", Json({{fffd, fffd}, {"k" + grin, 1}}), true},
  };
  // Every text must parse leniently to want, and the strict parse must succeed exactly when lone
  // is false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = parse_json(c.text, lenient);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(parse_json(c.text).has_value(), !c.lone);
  }

  // Raw bytes are not escapes: ill-formed UTF-8, an encoded surrogate among
  // them, is still refused, and so is an escape with too few hex digits or
  // one outside a string.
  for (const std::string bad : {"\"\xFF\"", "\"\xED\xA0\xBD\"", R"("\ud83")", R"("\ud83d\ude0")", R"([\ud83d])",
                                R"("\ud83d)"}) {
    EXPECT_FALSE(parse_json(bad, lenient).has_value()) << bad;
  }
}

// The edges of the two surrogate ranges, D800-DBFF and DC00-DFFF, and their
// neighbours: every case reads differently when either range is one wider or
// narrower at either end.
TEST(JsonParse, LoneSurrogateBoundaries) {
  const zevra::sdk::JsonReadOptions lenient{.replace_lone_surrogates = true};
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string d7ff = "\xED\x9F\xBF";          // U+D7FF
  const std::string e000 = "\xEE\x80\x80";          // U+E000
  const std::string first = "\xF0\x90\x80\x80";    // U+10000
  const std::string last = "\xF4\x8F\xBF\xBF";     // U+10FFFF
  struct Case {
    const char* text;
    std::string want;
  };
  // Besides the range edges, the pairs cover the smallest and largest supplementary code points.
  // An unpaired high before a valid pair gives one replacement followed by the pair's code point.
  const Case cases[] = {
      {R"("\ud7ff")", d7ff},
      {R"("\ud800")", fffd},
      {R"("\udbff")", fffd},
      {R"("\udc00")", fffd},
      {R"("\udfff")", fffd},
      {R"("\ue000")", e000},
      {R"("\ud800\udc00")", first},
      {R"("\udbff\udfff")", last},
      {R"("\ud800\ud800\udc00")", fffd + first},
      {R"("\udbff\udbff\udfff")", fffd + last},
      {R"("\udbff\udbff")", fffd + fffd},
      {R"("\udc00\udc00")", fffd + fffd},
      {R"("\udfff\udc00")", fffd + fffd},
      {R"("\ud7ff\udc00")", d7ff + fffd},
      {R"("\udbff\ue000")", fffd + e000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_json(c.text, lenient);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Json(c.want));
    // Exactly the texts with a lone surrogate are refused without the option.
    EXPECT_EQ(parse_json(c.text).has_value(), c.want.find(fffd) == std::string::npos);
  }
}

TEST(JsonParse, ReadsValuesWithTheirNumberKinds) {
  const auto v = parse_json(" {\"u\":5,\"i\":-5,\"f\":5.0,\"e\":1e3,\"s\":\"\\u00e9\"} ");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["s"], "\xC3\xA9");
}

// read_count accepts only non-negative integers up to UINT64_MAX. Integral floats such as 5.0 or
// 5e0, negatives, strings, booleans, null and arrays give nullopt.
TEST(JsonRead, Count) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},  {"5", 5}, {"18446744073709551615", UINT64_MAX}, {"-1", std::nullopt}, {"5.0", std::nullopt},
      {"5e0", std::nullopt}, {"\"5\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},
      {"[5]", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto v = parse_json(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(zevra::sdk::read_count(*v), want) << text;
  }
  // A signed integer that is not negative counts too.
  EXPECT_EQ(zevra::sdk::read_count(Json(std::int64_t{7})), 7u);
  EXPECT_EQ(zevra::sdk::read_count(Json(std::int64_t{-7})), std::nullopt);
}

TEST(JsonRead, NumberStringAndMember) {
  // read_number converts each integer kind to double, so UINT64_MAX comes back as the nearest
  // double. Strings, booleans and null give nullopt rather than being converted.
  EXPECT_EQ(zevra::sdk::read_number(Json(1)), 1.0);
  EXPECT_EQ(zevra::sdk::read_number(Json(-3)), -3.0);
  EXPECT_EQ(zevra::sdk::read_number(Json(2.5)), 2.5);
  EXPECT_EQ(zevra::sdk::read_number(Json(UINT64_MAX)), 18446744073709551615.0);
  EXPECT_EQ(zevra::sdk::read_number(Json("2")), std::nullopt);
  EXPECT_EQ(zevra::sdk::read_number(Json(true)), std::nullopt);
  EXPECT_EQ(zevra::sdk::read_number(Json(nullptr)), std::nullopt);

  // read_string yields a value only for strings; a number or null gives nullopt.
  EXPECT_EQ(zevra::sdk::read_string(Json("x")), std::optional<std::string_view>("x"));
  EXPECT_EQ(zevra::sdk::read_string(Json(1)), std::nullopt);
  EXPECT_EQ(zevra::sdk::read_string(Json(nullptr)), std::nullopt);

  // A member holding null is found and returned, which keeps it distinct from a missing member.
  // Look-up is case sensitive, and an array, null or a string gives nullptr.
  const Json obj = {{"a", 1}, {"b", nullptr}};
  ASSERT_NE(zevra::sdk::find_member(obj, "a"), nullptr);
  EXPECT_EQ(*zevra::sdk::find_member(obj, "a"), 1);
  ASSERT_NE(zevra::sdk::find_member(obj, "b"), nullptr);
  EXPECT_TRUE(zevra::sdk::find_member(obj, "b")->is_null());
  EXPECT_EQ(zevra::sdk::find_member(obj, "c"), nullptr);
  EXPECT_EQ(zevra::sdk::find_member(obj, "A"), nullptr);
  EXPECT_EQ(zevra::sdk::find_member(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(zevra::sdk::find_member(Json(nullptr), "a"), nullptr);
  EXPECT_EQ(zevra::sdk::find_member(Json("a"), "a"), nullptr);
}

// Member look-up finds exactly the member the object's own find() finds, for
// names that share prefixes, differ only in length, hold bytes above 0x7f or
// NULs, and for the empty name.
TEST(JsonRead, FindMemberAgreesWithTheObjectsOwnOrder) {
  // The names differ by one byte in the middle or at the end, by length, by case, or by an
  // embedded NUL, so a look-up that compared only part of a name or stopped at a NUL would return
  // a wrong member or a false hit.
  const std::vector<std::string> names = {"",        "a",         "ab",       "abc",      "b",
                                          "content", "context",   "context_pressure",   "cost_per_turn",
                                          "\x7f",    "\x80",      "\xff",     "\xc3\xa9", std::string("a\0b", 3),
                                          std::string("a\0", 2),  "A",        "tool",     "tool_name",
                                          "abcdefgh", "abcdefghi", "abcdefgg", "abcdefgh\xff", "abcdefg\xff",
                                          "context_pressurf", "context_pressure_history", "context_ratio",
                                          std::string("abcdefgh\0ijklmno", 16), "abcdefgh\x80ijklmnop"};
  std::mt19937 rng(7);
  for (int round = 0; round < 1000; ++round) {
    Json obj = Json::object();
    for (const std::string& n : names) {
      // Each round inserts a random subset of the names, so across rounds each name is looked up
      // both while present and while absent.
      if (rng() % 2 == 0) obj[n] = static_cast<int>(rng() % 1000);
    }
    const auto& map = obj.get_ref<const Json::object_t&>();
    for (const std::string& n : names) {
      const auto it = map.find(n);
      const Json* expected = it == map.end() ? nullptr : &it->second;
      // Pointers are compared, so find_member must return the very element the map holds, not an
      // equal value.
      EXPECT_EQ(zevra::sdk::find_member(obj, n), expected) << round;
    }
  }
}

// The sum clamps at UINT64_MAX instead of wrapping. For example, (UINT64_MAX / 2 + 1) added to
// itself is 2^64, one past the maximum, and still yields UINT64_MAX.
TEST(JsonRead, SaturatingAdd) {
  EXPECT_EQ(zevra::sdk::saturating_add(1, 2), 3u);
  EXPECT_EQ(zevra::sdk::saturating_add(UINT64_MAX, 1), UINT64_MAX);
  EXPECT_EQ(zevra::sdk::saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
  EXPECT_EQ(zevra::sdk::saturating_add(UINT64_MAX / 2 + 1, UINT64_MAX / 2 + 1), UINT64_MAX);
}

}  // namespace

// The default limit admits 1000 nested arrays and refuses 1001, and a 300000-deep text is refused
// as well. Quotes and escaped quotes are tracked, so brackets inside a string are not counted as
// nesting.
TEST(ParseJson, RefusesDocumentsNestedTooDeep) {
  using zevra::sdk::parse_json;
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json(nested(1000)).has_value());
  EXPECT_FALSE(parse_json(nested(1001)).has_value());
  EXPECT_FALSE(parse_json(nested(300000)).has_value());
  // Brackets inside strings do not count, escaped quotes included.
  EXPECT_TRUE(parse_json("\"" + std::string(5000, '[') + "\\\"\"").has_value());
  // A limit of the caller's own.
  const zevra::sdk::JsonReadOptions shallow{.max_depth = 3};
  // With max_depth 3, an object holding an array holding an object is exactly three levels and
  // passes. One more array inside makes four levels and is refused.
  EXPECT_TRUE(parse_json(R"({"a":[{}]})", shallow).has_value());
  EXPECT_FALSE(parse_json(R"({"a":[{"b":[]}]})", shallow).has_value());
  // Raising max_depth past kMaxJsonDepth admits a document one level deeper than the default
  // refuses.
  EXPECT_TRUE(parse_json(nested(zevra::sdk::kMaxJsonDepth + 1), {.max_depth = zevra::sdk::kMaxJsonDepth + 1}));
}

// is_valid_utf8 rejects overlong forms, encoded surrogates, values above U+10FFFF, cut-off
// sequences, bad continuation bytes and the byte 0xFF. The empty string and a real U+FFFD are
// valid.
TEST(Utf8, WellFormedness) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},                 // é
      {"\xEF\xBF\xBD", true},             // a real U+FFFD
      {"\xF0\x9F\x98\x80", true},         // emoji
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xC0\xAF", false},                // overlong '/'
      {"\xE0\x80\xAF", false},            // overlong, three bytes
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\xF0\x9F\x98", false},            // cut after three of four bytes
      {"\xF0\x9F\x98x", false},           // bad fourth byte
      {"\xFF", false},
      {"a\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zevra::sdk::detail::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}
