// Random and near-valid input for the record readers. Every loop runs a fixed
// number of rounds from a fixed seed, so a failure names the round that
// reproduces it. Properties checked: the readers never throw; whatever they
// accept writes out again (value form and compact text) and reads back equal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/health.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::sdk {
namespace {

using Rng = std::mt19937_64;
using MC = MessageContent;
using E = AgentEvent;

// Seven tests each run this many rounds; because every test has a fixed seed, each run draws the
// same inputs in the same order.
constexpr int kRounds = 3000;

// Uniform over [0, n-1]. n must be at least 1, since n - 1 would wrap for zero; callers pass table
// sizes or check for emptiness first.
std::size_t below(Rng& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
// True for percent of the 100 possible draws, e.g. chance(rng, 30) is true for the values 0 to 29.
bool chance(Rng& rng, int percent) { return static_cast<int>(below(rng, 100)) < percent; }

// --- random values -------------------------------------------------------------

// Well-formed UTF-8 with the characters writers must escape or pass through.
std::string random_text(Rng& rng) {
  // Pieces mix plain letters, quote and backslash, control bytes, multi-byte characters, braces
  // and words such as "null" and "type", so writers see text they must escape as well as text that
  // looks like JSON or like a tag key.
  static const char* const kPieces[] = {"a",    "Z",    "0",        " ",     "\"",          "\\",     "/",
                                        "\n",   "\t",   "\x01",     "\x1f",  "\x7f",        "é",      "€",
                                        "😀",   "\xEF\xBF\xBD",     "\xE2\x80\xA8", "{",    "}",      "null",
                                        "type", "\\u0000", "x y z"};
  std::string s;
  // About one text in twenty is long, with 200 to 499 pieces; the rest have 0 to 11 pieces, so
  // empty strings occur too.
  const std::size_t n = chance(rng, 5) ? 200 + below(rng, 300) : below(rng, 12);
  for (std::size_t i = 0; i < n; ++i) s += kPieces[below(rng, std::size(kPieces))];
  // In 3% of texts an embedded zero byte makes writers and readers carry a string past a NUL.
  if (chance(rng, 3)) s.push_back('\0');
  return s;
}

Json random_number(Rng& rng) {
  // Twelve cases: zero, small integers, both int64 bounds, the uint64 maximum, random unsigned
  // values, negative zero, the largest finite double, the smallest denormal, a tiny negative,
  // uniform doubles and arbitrary bit patterns.
  switch (below(rng, 12)) {
    case 0: return Json(std::int64_t{0});
    case 1: return Json(static_cast<std::int64_t>(below(rng, 1000)) - 500);
    case 2: return Json(std::numeric_limits<std::int64_t>::min());
    case 3: return Json(std::numeric_limits<std::int64_t>::max());
    case 4: return Json(std::numeric_limits<std::uint64_t>::max());
    case 5: return Json(static_cast<std::uint64_t>(rng()));
    case 6: return Json(-0.0);
    case 7: return Json(std::numeric_limits<double>::max());
    case 8: return Json(std::numeric_limits<double>::denorm_min());
    case 9: return Json(-1e-300);
    case 10: return Json(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    // Draws raw 64-bit patterns until one is finite, because JSON text has no form for NaN or
    // infinity.
    default: {
      // Any finite bit pattern.
      for (;;) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) return Json(d);
      }
    }
  }
}

Json random_json(Rng& rng, int depth = 0) {
  // From depth 4 on, only kinds 0 to 4 (scalars) can be drawn, so at most four container levels
  // nest; strings take two of the five scalar slots.
  const std::size_t kind = below(rng, depth >= 4 ? 5 : 7);
  switch (kind) {
    case 0: return Json(nullptr);
    case 1: return Json(chance(rng, 50));
    case 2: return random_number(rng);
    case 3:
    case 4: return Json(random_text(rng));
    case 5: {
      Json a = Json::array();
      for (std::size_t i = below(rng, 5); i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // Keys are random text, so a repeated key overwrites the earlier member and the object can
      // end up with fewer members than were drawn.
      for (std::size_t i = below(rng, 5); i > 0; --i) o[random_text(rng)] = random_json(rng, depth + 1);
      return o;
    }
  }
}

// A value nested `levels` deep in arrays and objects.
Json nested(Rng& rng, int levels) {
  // Depth 4 yields a scalar, which is then wrapped levels times, each time in a one-element array
  // or in an object under "k"; nested(rng, 200) goes far deeper than random_json ever does.
  Json v = random_json(rng, 4);
  for (int i = 0; i < levels; ++i) v = chance(rng, 50) ? Json::array({v}) : Json::object({{"k", v}});
  return v;
}

Timestamp random_instant(Rng& rng) {
  // Fixed nanosecond values: zero, one, and values with different numbers of non-zero fraction
  // digits, up to the largest value below one second.
  static const std::uint32_t kNanos[] = {0, 1, 500'000'000, 123'000'000, 123'456'000, 999'999'999};
  std::int64_t secs;
  // Cases 0 to 2 give the int64 extremes and arbitrary seconds, case 3 negative seconds, and the
  // two default cases give seconds from 1'700'000'000 up to 100'000'000 beyond it.
  switch (below(rng, 6)) {
    case 0: secs = std::numeric_limits<std::int64_t>::min(); break;
    case 1: secs = std::numeric_limits<std::int64_t>::max(); break;
    case 2: secs = static_cast<std::int64_t>(rng()); break;
    case 3: secs = -static_cast<std::int64_t>(below(rng, 100'000'000'000)); break;  // before 0001
    default: secs = 1'700'000'000 + static_cast<std::int64_t>(below(rng, 100'000'000)); break;
  }
  // 30% of the time nanos are uniform over [0, 999'999'999]; otherwise they come from the fixed
  // table.
  const std::uint32_t nanos = chance(rng, 30) ? static_cast<std::uint32_t>(below(rng, 1'000'000'000))
                                              : kNanos[below(rng, std::size(kNanos))];
  return Timestamp{secs, nanos};
}

// Timestamp texts: the writer's own, the reader's lenient forms, and texts
// with one piece out of range.
std::string random_timestamp_text(Rng& rng) {
  // 30% of texts come from the writer itself, with either suffix; the rest are assembled piece by
  // piece from the tables below.
  if (chance(rng, 30)) return to_rfc3339(random_instant(rng), chance(rng, 50) ? UtcSuffix::Z : UtcSuffix::PlusZero);
  // Each table mixes valid pieces with malformed or out-of-range ones (month 00 or 13, day 32,
  // hour 24, seconds 60 and 61, one-digit fields, missing or doubled separators, over-long
  // fractions, offsets without a colon, with spaces or trailing junk), so the reader meets both
  // texts it must refuse and forms it may accept.
  static const char* const kYears[] = {"2025", "0000", "9999", "+10000", "-0001", "+292277026596",
                                       "-292277022657", "+999999999999", "+9999999999999", "1970", "2016", "12"};
  static const char* const kMonths[] = {"01", "02", "06", "12", "00", "13", "1", "99"};
  static const char* const kDays[] = {"01", "28", "29", "30", "31", "00", "32"};
  static const char* const kSeps[] = {"T", "t", " ", "", "  ", "_"};
  static const char* const kHours[] = {"00", "12", "23", "24", "99"};
  static const char* const kMinutes[] = {"00", "30", "59", "60"};
  static const char* const kSeconds[] = {"00", "59", "60", "61"};
  static const char* const kFractions[] = {"", ".5", ".123456789", ".1234567891234567890", ".", ".000000000001"};
  static const char* const kOffsets[] = {"Z", "z", "UTC", "utc", " Z", "+00:00", "-00:00", "+05:30", "-23:59",
                                         "+24:00", "+0530", "+05 : 30", "\xE2\x88\x92" "01:00", "+5:30", "",
                                         "Z ", "ZZ", "+01:00x"};
  // Picks one table entry uniformly and copies it into a std::string so the pieces can be joined
  // with +.
  auto any = [&](const auto& table) { return std::string(table[below(rng, std::size(table))]); };
  return any(kYears) + "-" + any(kMonths) + "-" + any(kDays) + any(kSeps) + any(kHours) + ":" + any(kMinutes) + ":" +
         any(kSeconds) + any(kFractions) + any(kOffsets);
}

ToolResult random_tool_result(Rng& rng) {
  auto count = [&]() -> std::uint64_t {
    // One count in five is the uint64 maximum, a value that neither int64 nor a double holds
    // exactly.
    return chance(rng, 20) ? std::numeric_limits<std::uint64_t>::max() : below(rng, 100000);
  };
  // Fields are content, error flag, duration_ms and token_count, the same order the array form
  // uses below.
  return ToolResult{random_text(rng), chance(rng, 50), count(), count()};
}

// Content as a reader can produce it: structured content holds an object
// (the object form) or an array (the array form, which has no JSON form).
MC random_content(Rng& rng) {
  // Five cases: text, tool call with random arguments, task, structured content holding an object,
  // and structured content holding an array.
  switch (below(rng, 5)) {
    case 0: return MC{MC::Text{random_text(rng)}};
    case 1: return MC{MC::ToolCall{random_text(rng), random_json(rng)}};
    case 2: return MC{MC::Task{random_text(rng)}};
    case 3: {
      Json o = Json::object();
      for (std::size_t i = below(rng, 4); i > 0; --i) {
        std::string key = random_text(rng);
        // A member named "type" is skipped so that it cannot clash with the "type" member the
        // content's own object form carries.
        if (key != "type") o[key] = random_json(rng, 1);
      }
      return MC{MC::Structured{std::move(o)}};
    }
    default: {
      Json a = Json::array();
      for (std::size_t i = below(rng, 3); i > 0; --i) a.push_back(random_json(rng, 1));
      // Structured arrays are kept on purpose: the writers must refuse them, as
      // holds_unwritable_content and check_content expect.
      return MC{MC::Structured{std::move(a)}};
    }
  }
}

// random_number only yields numbers, so read_number's optional result is dereferenced without a
// check.
double random_double(Rng& rng) {
  const Json n = random_number(rng);
  return *read_number(n);
}

AgentEvent random_event(Rng& rng) {
  auto s = [&] { return random_text(rng); };
  auto t = [&] { return random_instant(rng); };
  // Token counts: one in five is a full 64-bit random value, otherwise a value below 5000.
  auto n = [&]() -> std::uint64_t { return chance(rng, 20) ? rng() : below(rng, 5000); };
  // Seventeen cases, one per event kind; the default branch builds OutputComplete.
  switch (below(rng, 17)) {
    case 0: return E::Started{s(), s(), t()};
    case 1: return E::Completed{s(), s(), t()};
    case 2: return E::Failed{s(), s(), t()};
    case 3: return E::Forked{s(), s(), s(), t()};
    case 4: return E::ThinkingStart{s(), t()};
    case 5: return E::ThinkingDelta{s(), s(), t()};
    case 6: return E::ThinkingEnd{s(), t()};
    // 5% of tool calls get 200-level nested arguments, which tests recursion depth in both writer
    // and reader.
    case 7: return E::ToolCallStart{s(), s(), chance(rng, 5) ? nested(rng, 200) : random_json(rng), t()};
    case 8: return E::ToolCallEnd{s(), s(), random_tool_result(rng), t()};
    case 9: return E::ToolCallCached{s(), s(), t()};
    case 10: {
      std::vector<std::string> to;
      // Zero to three recipients, so an empty recipient list is covered too.
      for (std::size_t i = below(rng, 4); i > 0; --i) to.push_back(s());
      return E::MessageSent{s(), std::move(to), random_content(rng), t()};
    }
    case 11: return E::MessageReceived{s(), s(), random_content(rng), t()};
    case 12: return E::TokenUsage{s(), n(), n(), n(), n(), s(), t()};
    case 13: return E::ContextPressure{s(), random_double(rng), random_double(rng), t()};
    case 14: return E::StateTransition{s(), s(), s(), s(), t()};
    case 15: return E::OutputDelta{s(), s(), t()};
    default: return E::OutputComplete{s(), s(), t()};
  }
}

// --- near-valid forms ------------------------------------------------------------

// The array form of an event: the tag, then the fields in declared order
// (the order of the compact text).
Json array_form(const AgentEvent& e) {
  auto text = e.to_json_text();
  // An event that cannot be written yields a null Json, which the caller then passes on as input
  // like any other value.
  if (!text) return Json();
  // The member order comes from an ordered_json parse of the text, while each value is looked up
  // by key in parse_json's result.
  const auto ordered = nlohmann::ordered_json::parse(*text);
  const auto value = parse_json(*text);
  Json a = Json::array();
  for (const auto& [key, unused] : ordered.items()) a.push_back(value->at(key));
  return a;
}

// The same value with one change: a member or element removed, replaced,
// retyped or added, or a nested part changed the same way.
void mutate(Rng& rng, Json& v, int depth = 0) {
  // Picks one member uniformly by advancing an iterator a random number of steps; the key is
  // copied before the object is changed.
  if (v.is_object() && !v.empty()) {
    auto it = v.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(rng, v.size())));
    const std::string key = it.key();
    // Seven outcomes: erase the member, replace it with a random value, with timestamp text or
    // with a number, add a member under a random key, retag the object, or change the member
    // itself.
    switch (below(rng, 7)) {
      case 0: v.erase(key); return;
      case 1: v[key] = random_json(rng); return;
      case 2: v[key] = Json(random_timestamp_text(rng)); return;
      case 3: v[key] = random_number(rng); return;
      case 4: v[random_text(rng)] = random_json(rng); return;
      case 5:
        // Retagging sets "type" to a known event tag, so the fields no longer match the tag; if
        // the picked member is "type" itself, the case falls through to recursion.
        if (key != "type") {
          v["type"] = std::string(kAgentEventTags[below(rng, std::size(kAgentEventTags))]);
          return;
        }
        [[fallthrough]];
      default:
        // Recursion stops at depth 3, and a scalar or empty container reached this way is replaced
        // whole below.
        if (depth < 3) mutate(rng, v[key], depth + 1);
        return;
    }
  }
  if (v.is_array() && !v.empty()) {
    const std::size_t i = below(rng, v.size());
    // Six outcomes: erase the element, replace it with a random value, timestamp text or number,
    // append a value, or change the element itself.
    switch (below(rng, 6)) {
      case 0: v.erase(i); return;
      case 1: v[i] = random_json(rng); return;
      case 2: v[i] = Json(random_timestamp_text(rng)); return;
      case 3: v[i] = random_number(rng); return;
      case 4: v.push_back(random_json(rng)); return;
      default:
        if (depth < 3) mutate(rng, v[i], depth + 1);
        return;
    }
  }
  // Scalars and empty containers offer nothing to pick, so the whole value is replaced by a fresh
  // random one.
  v = random_json(rng);
}

// Random single-byte edits of a text.
std::string mangle(Rng& rng, std::string text) {
  // One to three edits, each deleting, inserting or overwriting one byte at a random position; on
  // empty text only insertion has any effect, at position 0.
  for (std::size_t k = 1 + below(rng, 3); k > 0; --k) {
    const std::size_t at = text.empty() ? 0 : below(rng, text.size());
    switch (below(rng, 3)) {
      case 0:
        if (!text.empty()) text.erase(at, 1);
        break;
      // rng() narrowed to char can be any byte value, so edits can break the character encoding as
      // well as the JSON syntax.
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng())); break;
      default:
        if (!text.empty()) text[at] = static_cast<char>(rng());
        break;
    }
  }
  return text;
}

std::string random_bytes(Rng& rng) {
  // Tokens mix JSON punctuation and literals, a number too large for a double, negative zero, the
  // tag key, a tag value, an escape sequence and raw non-ASCII byte sequences.
  static const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "1e999",
                                        "-0", "\"type\"", "\"started\"", "\xff", "\xc3", "\xed\xa0\x80", "\\ud800"};
  std::string s;
  // Up to 39 pieces; each is, with equal chance, a token or one arbitrary byte.
  for (std::size_t i = below(rng, 40); i > 0; --i) {
    if (chance(rng, 50)) {
      s += kTokens[below(rng, std::size(kTokens))];
    } else {
      s.push_back(static_cast<char>(rng()));
    }
  }
  return s;
}

// --- properties -------------------------------------------------------------------

bool one_line(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

// Only MessageSent and MessageReceived carry content. Structured content holding anything other
// than null or an object (arrays, numbers, strings, booleans) has no written form, so such events
// must fail to serialize.
bool holds_unwritable_content(const AgentEvent& e) {
  const MC* content = nullptr;
  if (const auto* m = e.get_if<E::MessageSent>()) content = &m->content;
  if (const auto* m = e.get_if<E::MessageReceived>()) content = &m->content;
  if (content == nullptr) return false;
  const auto* s = std::get_if<MC::Structured>(&content->kind);
  return s != nullptr && !s->value.is_null() && !s->value.is_object();
}

// Whatever the reader accepts writes out in both forms and reads back equal;
// what it refuses gets a one-line reason.
void check_event(const Json& input) {
  // The result sits in an optional so that ASSERT_NO_THROW can wrap the emplace call and the
  // result can still be used after it.
  std::optional<Result<AgentEvent>> read;
  ASSERT_NO_THROW(read.emplace(AgentEvent::deserialize(input))) << to_json_text(input);
  // A refusal must still carry a non-empty reason on a single line.
  if (!*read) {
    EXPECT_TRUE(one_line(read->error())) << read->error();
    return;
  }
  const AgentEvent& e = **read;
  // debug_text is only checked for not throwing; its text is not compared here.
  EXPECT_NO_THROW((void)e.debug_text());
  const auto value = e.serialize();
  const auto text = e.to_json_text();
  // Both writers must refuse such an event; the reason is checked only when value did fail, so a
  // second failed expectation does not also read a missing error.
  if (holds_unwritable_content(e)) {
    EXPECT_FALSE(value) << to_json_text(input);
    EXPECT_FALSE(text) << to_json_text(input);
    if (!value) {
      EXPECT_TRUE(one_line(value.error()));
    }
    return;
  }
  ASSERT_TRUE(value) << value.error() << "\n" << to_json_text(input);
  ASSERT_TRUE(text) << text.error() << "\n" << to_json_text(input);

  // Three round trips follow: the value form read back, the compact text parsed and read, and the
  // value form's own text parsed and read; each must give an event equal to e.
  const auto again = AgentEvent::deserialize(*value);
  ASSERT_TRUE(again) << again.error() << "\n" << to_json_text(*value);
  EXPECT_EQ(*again, e) << to_json_text(input);

  const auto parsed = parse_json(*text);
  ASSERT_TRUE(parsed) << *text;
  // The compact text and the value form must be the same JSON value, not just two forms that
  // happen to read back to equal events.
  EXPECT_EQ(*parsed, *value) << *text;
  const auto from_text = AgentEvent::deserialize(*parsed);
  ASSERT_TRUE(from_text) << from_text.error() << "\n" << *text;
  EXPECT_EQ(*from_text, e) << *text;

  // The value form's own text reads back the same way.
  const auto reparsed = parse_json(to_json_text(*value));
  ASSERT_TRUE(reparsed);
  const auto from_value_text = AgentEvent::deserialize(*reparsed);
  ASSERT_TRUE(from_value_text) << from_value_text.error();
  EXPECT_EQ(*from_value_text, e) << to_json_text(*value);
}

void check_content(const Json& input) {
  std::optional<Result<MC>> read;
  ASSERT_NO_THROW(read.emplace(MC::deserialize(input))) << to_json_text(input);
  if (!*read) {
    EXPECT_TRUE(one_line(read->error())) << read->error();
    return;
  }
  const MC& c = **read;
  const auto value = c.serialize();
  std::string text;
  const bool wrote = c.serialize_text(text);
  const auto* s = std::get_if<MC::Structured>(&c.kind);
  // Same rule as holds_unwritable_content, applied to a bare content value: structured content
  // that is neither null nor an object must fail both writers.
  if (s != nullptr && !s->value.is_null() && !s->value.is_object()) {
    EXPECT_FALSE(value);
    EXPECT_FALSE(wrote);
    return;
  }
  ASSERT_TRUE(value) << value.error();
  ASSERT_TRUE(wrote);
  const auto again = MC::deserialize(*value);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, c) << to_json_text(input);
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(*parsed, *value) << text;
}

void check_tool_result(const Json& input) {
  std::optional<Result<ToolResult>> read;
  ASSERT_NO_THROW(read.emplace(ToolResult::deserialize(input))) << to_json_text(input);
  if (!*read) {
    EXPECT_TRUE(one_line(read->error())) << read->error();
    return;
  }
  // Writing a ToolResult that was read in is expected to succeed, so a failure here stops the
  // round.
  const auto value = (*read)->serialize();
  ASSERT_TRUE(value) << value.error();
  const auto parsed = parse_json(to_json_text(*value));
  ASSERT_TRUE(parsed);
  const auto again = ToolResult::deserialize(*parsed);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, **read) << to_json_text(input);
}

void check_health(const Json& input) {
  std::optional<Result<HealthScore>> read;
  ASSERT_NO_THROW(read.emplace(HealthScore::deserialize(input))) << to_json_text(input);
  if (!*read) {
    EXPECT_TRUE(one_line(read->error())) << read->error();
    return;
  }
  // HealthScore::serialize returns a Json directly, with no failure case, unlike the event
  // writers.
  const Json value = (*read)->serialize();
  const auto again = HealthScore::deserialize(value);
  ASSERT_TRUE(again) << again.error() << "\n" << to_json_text(value);
  EXPECT_EQ(*again, **read) << to_json_text(input);
  const auto parsed = parse_json(to_json_text(value));
  ASSERT_TRUE(parsed);
  const auto from_text = HealthScore::deserialize(*parsed);
  ASSERT_TRUE(from_text) << from_text.error() << "\n" << to_json_text(value);
  EXPECT_EQ(*from_text, **read) << to_json_text(input);
}

// Runs `body` for kRounds rounds from `seed`; stops at the first failing round
// and names it.
template <class F>
void rounds(std::uint64_t seed, F body) {
  Rng rng(seed);
  for (int round = 0; round < kRounds; ++round) {
    // SCOPED_TRACE adds the seed and round, e.g. "seed 2 round 417", to every failure reported
    // inside body, which is enough to replay it.
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    body(rng);
    // HasFailure also sees failures from earlier rounds, so the loop ends at the first failing
    // round instead of reporting one bug up to kRounds times.
    if (::testing::Test::HasFailure()) return;
  }
}

// --- tests --------------------------------------------------------------------------

TEST(EventFuzz, ValidEventsReadBackEqualInBothForms) {
  // Each writable event must read back equal from its value form, then pass check_event in both
  // the object form and the array form.
  rounds(1, [](Rng& rng) {
    const AgentEvent e = random_event(rng);
    if (holds_unwritable_content(e)) {
      EXPECT_FALSE(e.serialize());
      EXPECT_FALSE(e.to_json_text());
      return;
    }
    const auto value = e.serialize();
    ASSERT_TRUE(value) << value.error();
    const auto back = AgentEvent::deserialize(*value);
    ASSERT_TRUE(back) << back.error() << "\n" << to_json_text(*value);
    EXPECT_EQ(*back, e);
    check_event(*value);
    check_event(array_form(e));
  });
}

TEST(EventFuzz, NearValidEventsNeverThrowAndRoundTrip) {
  rounds(2, [](Rng& rng) {
    const AgentEvent e = random_event(rng);
    // 30% array form, otherwise the value form, or an empty object when the event cannot be
    // written; one or two mutations follow.
    Json form = chance(rng, 30) ? array_form(e) : e.serialize().ok() ? *e.serialize() : Json::object();
    for (std::size_t k = 1 + below(rng, 2); k > 0; --k) mutate(rng, form);
    check_event(form);
  });
}

TEST(EventFuzz, RandomValuesAndBytesNeverThrow) {
  rounds(3, [](Rng& rng) {
    // The same random value goes to all four readers, which mostly refuse it; the property is that
    // none of them throws.
    const Json v = random_json(rng);
    check_event(v);
    check_content(v);
    check_tool_result(v);
    check_health(v);

    // Tagged values that get past the first check.
    Json tagged = Json::object();
    // Half the time the base is a random value; a base that is not an object is replaced by an
    // empty object so a known tag can be set, which makes the reader go past the tag into field
    // checks.
    if (chance(rng, 50)) tagged = random_json(rng);
    if (!tagged.is_object()) tagged = Json::object();
    tagged["type"] = std::string(kAgentEventTags[below(rng, std::size(kAgentEventTags))]);
    check_event(tagged);

    // The outer optional lets ASSERT_NO_THROW wrap the call, and the inner one is parse_json's
    // result, empty when the bytes are not valid JSON.
    std::optional<std::optional<Json>> parsed;
    const std::string bytes = random_bytes(rng);
    ASSERT_NO_THROW(parsed.emplace(parse_json(bytes)));
    if (*parsed) {
      check_event(**parsed);
      check_health(**parsed);
    }
  });
}

TEST(EventFuzz, MangledEventTextsNeverThrow) {
  rounds(4, [](Rng& rng) {
    const AgentEvent e = random_event(rng);
    // Starting from a valid text (either form, or "{}" when the event cannot be written) keeps the
    // mangled texts close to valid.
    std::string text = chance(rng, 30) ? to_json_text(array_form(e)) : e.to_json_text().ok() ? *e.to_json_text() : "{}";
    std::optional<std::optional<Json>> parsed;
    const std::string mangled = mangle(rng, text);
    ASSERT_NO_THROW(parsed.emplace(parse_json(mangled)));
    if (*parsed) check_event(**parsed);
  });
}

TEST(EventFuzz, ContentAndToolResultForms) {
  rounds(5, [](Rng& rng) {
    const MC c = random_content(rng);
    if (const auto value = c.serialize()) {
      check_content(*value);
      Json mutated = *value;
      mutate(rng, mutated);
      check_content(mutated);
    }
    // The array forms.
    Json tagged = Json::array({chance(rng, 50) ? Json("structured") : Json(below(rng, 6))});
    for (std::size_t i = below(rng, 4); i > 0; --i) tagged.push_back(random_json(rng, 2));
    check_content(tagged);

    const ToolResult r = random_tool_result(rng);
    // Half the time the object form, otherwise an array of the four fields in declared order; each
    // form is checked before and after one mutation.
    Json form = chance(rng, 50) ? *r.serialize()
                                : Json::array({r.content, r.is_error, r.duration_ms, r.token_count});
    check_tool_result(form);
    mutate(rng, form);
    check_tool_result(form);
  });
}

TEST(EventFuzz, TimestampTextsReadBackAsWritten) {
  rounds(6, [](Rng& rng) {
    // Mangled bytes may be ill-formed UTF-8, which no parsed JSON string holds,
    // so only the well-formed texts go into events.
    const bool mangled = chance(rng, 20);
    const std::string text = mangled ? mangle(rng, random_timestamp_text(rng)) : random_timestamp_text(rng);
    std::optional<std::optional<Timestamp>> read;
    ASSERT_NO_THROW(read.emplace(parse_rfc3339(text)));
    if (*read) {
      const Timestamp t = **read;
      // Accepted texts must give nanos below 2'000'000'000, twice the count in one second.
      EXPECT_LT(t.nanos, 2'000'000'000u) << text;
      // Any instant the reader accepts, even from a lenient form, must write and read back
      // unchanged with both suffixes.
      for (auto suffix : {UtcSuffix::Z, UtcSuffix::PlusZero}) {
        const std::string written = to_rfc3339(t, suffix);
        const auto again = parse_rfc3339(written);
        ASSERT_TRUE(again) << text << " -> " << written;
        EXPECT_EQ(*again, t) << text << " -> " << written;
      }
    }
    // Inside an event, as the timestamp field of both forms.
    if (!mangled) {
      // A minimal event in object form and in array form whose only non-string field is the
      // timestamp, so the timestamp text decides whether it is accepted.
      check_event(Json::object({{"type", "thinking_start"}, {"agent_id", "a"}, {"timestamp", text}}));
      check_event(Json::array({"thinking_end", "a", text}));
    }

    // Separately, every instant from random_instant, including the int64 extremes, must survive
    // to_rfc3339 with its default suffix.
    const Timestamp any = random_instant(rng);
    const auto back = parse_rfc3339(to_rfc3339(any));
    ASSERT_TRUE(back) << to_rfc3339(any);
    EXPECT_EQ(*back, any) << to_rfc3339(any);
  });
}

HealthScore random_health(Rng& rng) {
  HealthScore h;
  h.agent_id = random_text(rng);
  h.overall = random_double(rng);
  HealthDimensions& d = h.dimensions;
  // The nine required dimensions always get a value.
  for (double* f : {&d.token_efficiency, &d.latency, &d.cost, &d.accuracy, &d.orchestration, &d.security,
                    &d.reliability, &d.context_quality, &d.compliance}) {
    *f = random_double(rng);
  }
  // The three optional dimensions are each set half the time and otherwise left empty.
  for (std::optional<double>* f : {&d.communication, &d.memory, &d.diversity}) {
    if (chance(rng, 50)) *f = random_double(rng);
  }
  // The cast picks one of the first three trend enumerators.
  h.trend = static_cast<HealthTrend>(below(rng, 3));
  return h;
}

TEST(EventFuzz, HealthScoresNeverThrowAndRoundTrip) {
  rounds(7, [](Rng& rng) {
    const HealthScore h = random_health(rng);
    Json form = h.serialize();
    if (chance(rng, 30)) {
      Json dims = Json::array();
      // The array form lists all twelve dimensions in this fixed order, with the optional ones in
      // their slots; absent ones are read as null.
      for (const char* key : {"token_efficiency", "latency", "cost", "accuracy", "orchestration", "communication",
                              "security", "reliability", "context_quality", "memory", "compliance", "diversity"}) {
        dims.push_back(form["dimensions"][key]);
      }
      // The trend goes in either as its string or as a one-member object keyed by that string,
      // with a null value.
      Json trend = chance(rng, 50) ? form["trend"] : Json::object({{form["trend"].get<std::string>(), nullptr}});
      form = Json::array({form["agent_id"], form["overall"], dims, trend});
    }
    check_health(form);
    const auto back = HealthScore::deserialize(h.serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, h);

    mutate(rng, form);
    check_health(form);
    std::optional<std::optional<Json>> parsed;
    // The mutated form is also written to text, mangled byte by byte and parsed again before the
    // reader sees it.
    ASSERT_NO_THROW(parsed.emplace(parse_json(mangle(rng, to_json_text(form)))));
    if (*parsed) check_health(**parsed);
  });
}

// Outside text echoed in a refusal is escaped, so the message stays one line.
TEST(EventFuzz, RefusalsQuotingOutsideTextStayOnOneLine) {
  // After parsing, the JSON escapes become raw characters in the value, including a real newline
  // and carriage return, which a refusal must not pass through unescaped.
  const std::string odd = R"(a\nb\r\u2028c\")";  // JSON escapes: the parsed text holds the raw characters
  const std::string ts = R"("timestamp":"2025-01-02T03:04:05Z")";
  // Four places where the reader quotes outside text: an unknown event tag, a bad timestamp in the
  // object form and in the array form, and an unknown content tag.
  const std::string texts[] = {
      R"({"type":")" + odd + R"("})",
      R"({"type":"thinking_end","agent_id":"a","timestamp":")" + odd + R"("})",
      R"(["thinking_end","a",")" + odd + R"("])",
      R"({"type":"message_received","from":"a","to":"b","content":{"type":")" + odd + R"("},)" + ts + "}",
  };
  for (const std::string& text : texts) {
    const auto v = parse_json(text);
    ASSERT_TRUE(v) << text;
    const auto r = AgentEvent::deserialize(*v);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(one_line(r.error())) << r.error();
  }
  // The same for an unknown health trend, given as a string and as an object key.
  for (const std::string& trend : {R"(")" + odd + R"(")", R"({")" + odd + R"(":null})"}) {
    // The nulls sit in the slots of the three optional dimensions, so only the trend can be
    // refused.
    const auto v = parse_json(R"({"agent_id":"a","overall":1,"dimensions":[1,1,1,1,1,null,1,1,1,null,1,null],"trend":)" +
                              trend + "}");
    ASSERT_TRUE(v) << trend;
    const auto r = HealthScore::deserialize(*v);
    ASSERT_FALSE(r);
    EXPECT_TRUE(one_line(r.error())) << r.error();
  }
}

// Numbers the JSON text can hold but a double or a count cannot.
TEST(EventFuzz, OutOfRangeNumbersInText) {
  // Each number is too large for a double, too small even for its smallest denormal, or outside
  // the range of a 64-bit integer count.
  const char* const kNumbers[] = {"1e400", "-1e400", "1e-400", "18446744073709551616", "-9223372036854775809",
                                  "123456789012345678901234567890", "0.0000000000000000000000000001e-330"};
  for (const char* n : kNumbers) {
    SCOPED_TRACE(n);
    const std::string tail = std::string(R"(,"timestamp":"2025-01-02T03:04:05Z"})");
    // Three places for each number: a double field, an unsigned count, and inside free-form
    // arguments. parse_json may refuse the text, and any value it accepts must go through
    // check_event without throwing.
    for (const std::string& text :
         {R"({"type":"context_pressure","agent_id":"a","current_ratio":)" + std::string(n) + R"(,"trend":0)" + tail,
          R"({"type":"token_usage","agent_id":"a","input":)" + std::string(n) +
              R"(,"output":0,"cache_read":0,"cache_write":0,"model":"m")" + tail,
          R"({"type":"tool_call_start","agent_id":"a","tool":"t","args":[)" + std::string(n) + "]" + tail}) {
      std::optional<std::optional<Json>> parsed;
      ASSERT_NO_THROW(parsed.emplace(parse_json(text)));
      if (*parsed) check_event(**parsed);
    }
    // The same numbers as the overall score of a health record whose other fields are valid.
    const std::string health = R"({"agent_id":"a","overall":)" + std::string(n) +
                               R"(,"dimensions":[1,1,1,1,1,null,1,1,1,null,1,null],"trend":"Stable"})";
    std::optional<std::optional<Json>> parsed;
    ASSERT_NO_THROW(parsed.emplace(parse_json(health)));
    if (*parsed) check_health(**parsed);
  }
}

}  // namespace
}  // namespace zevra::sdk
