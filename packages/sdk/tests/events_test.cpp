/*
 * Checks how AgentEvent and MessageContent write themselves in two forms. The compact text comes
 * from to_json_text or serialize_text, with the "type" tag first, fields in declared order and the
 * timestamp last. serialize returns a Json value whose printed keys come out sorted. every_kind
 * builds one sample of each event kind with its expected text. Several tests reuse those samples
 * to check output, tag order against kAgentEventTags, round trips through both forms, timestamps
 * and type names. Other tests pin number format, string escaping, sorting inside free values,
 * structured content, deep copying by clone, and the accessors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

#include "event_fixtures.hpp"

namespace zevra::sdk {
namespace {

using namespace fixtures;

// One sample: a label for trace output, the event, and its exact compact text.
struct TextCase {
  const char* label;
  AgentEvent event;
  std::string text;
};

// Every kind, with its compact text: "type" first, fields in declared order,
// "timestamp" last.
std::vector<TextCase> every_kind() {
  // The kinds are listed in declared order. message_sent and message_received each appear twice in
  // a row so that more content shapes are covered, and TagNamesFollowDeclaredOrder relies on that
  // grouping. The structured sample is built with "y" before "x" but is written with "x" first.
  const std::string ts = R"x("timestamp":"2025-01-02T03:04:05Z")x";
  return {
      {"started", E::Started{"a", "do it", at()}, R"x({"type":"started","agent_id":"a","task":"do it",)x" + ts + "}"},
      {"completed", E::Completed{"a", "done", at()},
       R"x({"type":"completed","agent_id":"a","summary":"done",)x" + ts + "}"},
      {"failed", E::Failed{"a", "boom", at()}, R"x({"type":"failed","agent_id":"a","error":"boom",)x" + ts + "}"},
      {"forked", E::Forked{"p", "c", "sub", at()},
       R"x({"type":"forked","parent_id":"p","child_id":"c","task":"sub",)x" + ts + "}"},
      {"thinking_start", E::ThinkingStart{"a", at()}, R"x({"type":"thinking_start","agent_id":"a",)x" + ts + "}"},
      {"thinking_delta", E::ThinkingDelta{"a", "hm", at()},
       R"x({"type":"thinking_delta","agent_id":"a","text":"hm",)x" + ts + "}"},
      {"thinking_end", E::ThinkingEnd{"a", at()}, R"x({"type":"thinking_end","agent_id":"a",)x" + ts + "}"},
      {"tool_call_start", E::ToolCallStart{"a", "bash", Json{{"command", "ls"}}, at()},
       R"x({"type":"tool_call_start","agent_id":"a","tool":"bash","args":{"command":"ls"},)x" + ts + "}"},
      {"tool_call_end", E::ToolCallEnd{"a", "bash", ToolResult{"ok", false, 50, 100}, at()},
       R"x({"type":"tool_call_end","agent_id":"a","tool":"bash","result":{"content":"ok","is_error":false,"duration_ms":50,"token_count":100},)x" +
           ts + "}"},
      {"tool_call_cached", E::ToolCallCached{"a", "read", at()},
       R"x({"type":"tool_call_cached","agent_id":"a","tool":"read",)x" + ts + "}"},
      {"message_sent text", E::MessageSent{"user", {"a", "b"}, MC{MC::Text{"hi"}}, at()},
       R"x({"type":"message_sent","from":"user","to":["a","b"],"content":{"type":"text","text":"hi"},)x" + ts + "}"},
      {"message_sent tool call", E::MessageSent{"user", {}, MC{MC::ToolCall{"n", Json{{"k", 1}}}}, at()},
       R"x({"type":"message_sent","from":"user","to":[],"content":{"type":"tool_call","name":"n","args":{"k":1}},)x" +
           ts + "}"},
      {"message_received task", E::MessageReceived{"a", "user", MC{MC::Task{"d"}}, at()},
       R"x({"type":"message_received","from":"a","to":"user","content":{"type":"task","description":"d"},)x" + ts +
           "}"},
      {"message_received structured",
       E::MessageReceived{"a", "b", MC{MC::Structured{Json{{"y", 2}, {"x", "s"}}}}, at()},
       R"x({"type":"message_received","from":"a","to":"b","content":{"type":"structured","x":"s","y":2},)x" + ts +
           "}"},
      {"token_usage", E::TokenUsage{"a", 1, 2, 3, 4, "m", at()},
       R"x({"type":"token_usage","agent_id":"a","input":1,"output":2,"cache_read":3,"cache_write":4,"model":"m",)x" +
           ts + "}"},
      {"context_pressure", E::ContextPressure{"a", 0.85, 0.05, at()},
       R"x({"type":"context_pressure","agent_id":"a","current_ratio":0.85,"trend":0.05,)x" + ts + "}"},
      {"state_transition", E::StateTransition{"a", "idle", "busy", "go", at()},
       R"x({"type":"state_transition","agent_id":"a","from":"idle","to":"busy","condition":"go",)x" + ts + "}"},
      {"output_delta", E::OutputDelta{"a", "x", at()},
       R"x({"type":"output_delta","agent_id":"a","text":"x",)x" + ts + "}"},
      {"output_complete", E::OutputComplete{"a", "all", at()},
       R"x({"type":"output_complete","agent_id":"a","content":"all",)x" + ts + "}"},
  };
}

// The text output of each sample must match its expected string byte for byte.
TEST(AgentEventText, EveryKindWritesTagFirstThenDeclaredFieldsThenTimestamp) {
  for (const auto& c : every_kind()) {
    SCOPED_TRACE(c.label);
    auto text = c.event.to_json_text();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

// serialize_text appends to the string it is given without clearing it, so the caller's prefix
// stays in front of the event.
TEST(AgentEventText, AppendsToTheCallersBuffer) {
  std::string out = "data: ";
  ASSERT_TRUE(AgentEvent(E::ThinkingEnd{"a", at()}).serialize_text(out).ok());
  EXPECT_EQ(out, R"x(data: {"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T03:04:05Z"})x");
}

// Only consecutive repeats are collapsed, so the doubled message kinds count once. The resulting
// list must equal kAgentEventTags entry by entry. every_kind must therefore cover each kind
// exactly once per group, in declared order.
TEST(AgentEventText, TagNamesFollowDeclaredOrder) {
  auto kinds = every_kind();
  std::vector<std::string> seen;
  for (const auto& c : kinds) {
    std::string tag(c.event.type_name());
    if (seen.empty() || seen.back() != tag) seen.push_back(tag);
  }
  ASSERT_EQ(seen.size(), std::size(kAgentEventTags));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], kAgentEventTags[i]);
}

// Each sample must read back equal in three ways: from its expected text, from the Json value that
// serialize returns, and from that value printed and parsed again.
TEST(AgentEventText, EveryKindReadsBackEqualFromBothForms) {
  for (const auto& c : every_kind()) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto from_text = AgentEvent::deserialize(*parsed);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(*from_text, c.event);

    auto value = c.event.serialize();
    ASSERT_TRUE(value.ok()) << value.error();
    auto from_value = AgentEvent::deserialize(*value);
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, c.event);

    // The printed value form also reads back.
    auto reparsed = parse_json(to_json_text(*value));
    ASSERT_TRUE(reparsed.has_value());
    auto from_printed = AgentEvent::deserialize(*reparsed);
    ASSERT_TRUE(from_printed.ok()) << from_printed.error();
    EXPECT_EQ(*from_printed, c.event);
  }
}

// Printing the result of serialize sorts keys at every level, so "type" lands wherever it sorts,
// inside nested results and structured content too. The compact text form, by contrast, always
// puts the tag first.
TEST(AgentEventValue, PrintsKeysInSortedOrder) {
  struct Case {
    AgentEvent event;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {E::ThinkingStart{"a", at()},
       R"x({"agent_id":"a","timestamp":"2025-01-02T03:04:05Z","type":"thinking_start"})x"},
      {E::ToolCallEnd{"a", "t", ToolResult{"ok", true, 5, 6}, at()},
       R"x({"agent_id":"a","result":{"content":"ok","duration_ms":5,"is_error":true,"token_count":6},"timestamp":"2025-01-02T03:04:05Z","tool":"t","type":"tool_call_end"})x"},
      {E::TokenUsage{"a", 1, 2, 3, 4, "m", at()},
       R"x({"agent_id":"a","cache_read":3,"cache_write":4,"input":1,"model":"m","output":2,"timestamp":"2025-01-02T03:04:05Z","type":"token_usage"})x"},
      {E::MessageSent{"u", {}, MC{MC::Structured{Json{{"b", 1}, {"a", 2}}}}, at()},
       R"x({"content":{"a":2,"b":1,"type":"structured"},"from":"u","timestamp":"2025-01-02T03:04:05Z","to":[],"type":"message_sent"})x"},
  };
  for (const auto& c : cases) {
    auto value = c.event.serialize();
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(to_json_text(*value), c.printed);
  }
}

// A fraction uses the fewest of 3, 6 or 9 digits that hold it exactly, and zero writes no
// fraction. So 120'000'000 ns prints .120, 123'456'000 ns prints .123456, 1'000 ns prints .000001,
// and 1 ns needs all nine digits. Both output forms must agree.
TEST(AgentEventText, TimestampFractionByPrecision) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "2025-01-02T03:04:05Z"},
      {120'000'000, "2025-01-02T03:04:05.120Z"},
      {1'000, "2025-01-02T03:04:05.000001Z"},
      {1, "2025-01-02T03:04:05.000000001Z"},
      {123'456'000, "2025-01-02T03:04:05.123456Z"},
  };
  for (const auto& c : cases) {
    AgentEvent e = E::ThinkingStart{"a", at(c.nanos)};
    // The search includes the closing quote, so a longer fraction cannot pass by matching only its
    // start.
    const std::string expected = std::string(R"x("timestamp":")x") + c.text + "\"";
    auto text = e.to_json_text();
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(expected), std::string::npos) << *text;
    auto value = e.serialize();
    ASSERT_TRUE(value.ok());
    EXPECT_NE(to_json_text(*value).find(expected), std::string::npos);
  }
}

// Counts are written as full unsigned 64-bit integers and read back without loss, even at
// UINT64_MAX.
TEST(AgentEventText, CountsCoverTheWholeUnsignedRange) {
  AgentEvent e = E::TokenUsage{"a", UINT64_MAX, 0, 0, UINT64_MAX, "", at()};
  auto text = e.to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"x("input":18446744073709551615,"output":0,"cache_read":0,"cache_write":18446744073709551615,)x"),
            std::string::npos)
      << *text;
  auto back = AgentEvent::deserialize(*parse_json(*text));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, e);
}

// Ratios follow a number rule shared by both forms. Integral values keep ".0" and negative zero
// keeps its sign. 1e15 stays plain while 1e16 prints as 1e+16. 0.00001 stays plain while 1e-6 and
// 2.5e-7 use an exponent with no plus sign. NaN and both infinities are written as null.
TEST(AgentEventText, RatiosByTheNumberRuleInBothForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double ratio;
    const char* json;
  };
  const Case cases[] = {
      {0.85, "0.85"},  {1.0, "1.0"},     {1e16, "1e+16"},  {0.00001, "0.00001"},
      {1e-6, "1e-6"},  {-0.0, "-0.0"},   {0.0, "0.0"},     {1e15, "1000000000000000.0"},
      {2.5e-7, "2.5e-7"}, {std::nan(""), "null"}, {inf, "null"}, {-inf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AgentEvent e = E::ContextPressure{"a", c.ratio, c.ratio, at()};
    // Each pattern ends in a comma, so "1.0" cannot match the start of a longer number. Both
    // ratios get the same value, so each key is checked against the same expected text.
    const std::string current = std::string(R"x("current_ratio":)x") + c.json + ",";
    const std::string trend = std::string(R"x("trend":)x") + c.json + ",";
    auto text = e.to_json_text();
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(current), std::string::npos) << *text;
    EXPECT_NE(text->find(trend), std::string::npos) << *text;
    auto value = e.serialize();
    ASSERT_TRUE(value.ok());
    const std::string printed = to_json_text(*value);
    EXPECT_NE(printed.find(current), std::string::npos) << printed;
    EXPECT_NE(printed.find(trend), std::string::npos) << printed;
  }
}

TEST(AgentEventText, EscapesOnlyQuoteBackslashAndControls) {
  AgentEvent e = E::OutputComplete{"a", "q\"b\\n\nc\x01\x1f\x7f/\xC3\xA9\t\r\b\f", at()};
  auto text = e.to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"x("content":"q\"b\\n\nc\u0001\u001f)x"
                       "\x7f/\xC3\xA9"
                       R"x(\t\r\b\f")x"),
            std::string::npos)
      << *text;
  auto back = AgentEvent::deserialize(*parse_json(*text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
}

// The keys of a free Json value are sorted at every depth of the text form, including objects held
// inside arrays. Array order is kept as it is.
TEST(AgentEventText, FreeValuesAreSortedAtEveryDepth) {
  Json args = Json::parse(R"x({"z":{"b":1,"a":[{"d":2,"c":3}]},"m":null,"a":-4})x");
  AgentEvent e = E::ToolCallStart{"a", "t", args, at()};
  auto text = e.to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"x({"type":"tool_call_start","agent_id":"a","tool":"t","args":{"a":-4,"m":null,"z":{"a":[{"c":3,"d":2}],"b":1}},"timestamp":"2025-01-02T03:04:05Z"})x");
}

// In text form a structured object writes the tag first and then its own entries in sorted order.
// In value form the tag is just another key, so it sorts in among them.
TEST(MessageContentForm, StructuredObjectMixesTagWithItsEntries) {
  AgentEvent e = E::MessageReceived{"a", "b", MC{MC::Structured{Json{{"b", 1}, {"a", 2}}}}, at()};
  auto text = e.to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"x("content":{"type":"structured","a":2,"b":1})x"), std::string::npos) << *text;
  auto value = e.serialize();
  ASSERT_TRUE(value.ok());
  EXPECT_NE(to_json_text(*value).find(R"x("content":{"a":2,"b":1,"type":"structured"})x"), std::string::npos);
}

// A structured null has no entries, so both forms write only the tag. Reading that back gives an
// empty object instead of null, so this round trip is not exact.
TEST(MessageContentForm, StructuredNullIsTheTagAloneAndReadsBackAsEmptyObject) {
  MC content{MC::Structured{Json(nullptr)}};
  std::string text;
  ASSERT_TRUE(content.serialize_text(text));
  EXPECT_EQ(text, R"x({"type":"structured"})x");
  auto value = content.serialize();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(to_json_text(*value), R"x({"type":"structured"})x");
  auto back = MC::deserialize(*value);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (MC{MC::Structured{Json::object()}}));
}

// Arrays, including the empty one, strings, numbers and booleans held as structured content make
// every writer fail: the event's serialize, to_json_text and serialize_text, and the content's own
// serialize.
TEST(MessageContentForm, StructuredNonObjectHasNoJsonForm) {
  const Json values[] = {Json::array({1, 2}), Json::array(), Json("s"), Json(5), Json(-5), Json(2.5), Json(true)};
  for (const auto& v : values) {
    SCOPED_TRACE(to_json_text(v));
    AgentEvent e = E::MessageSent{"u", {"a"}, MC{MC::Structured{v}}, at()};
    EXPECT_FALSE(e.serialize().ok());
    EXPECT_FALSE(e.to_json_text().ok());
    std::string buf;
    EXPECT_FALSE(e.serialize_text(buf).ok());
    EXPECT_FALSE(MC{MC::Structured{v}}.serialize().ok());
  }
}

TEST(MessageContentForm, OwnTypeEntryKeepsTheEventReadable) {
  // The text form carries both "type" entries (the tag, then the object's own
  // at its sorted place); the value form keeps the tag so the event loads again.
  AgentEvent e = E::MessageReceived{"a", "b", MC{MC::Structured{Json{{"type", "custom"}, {"b", 1}, {"z", 0}}}}, at()};
  auto text = e.to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"x("content":{"type":"structured","b":1,"type":"custom","z":0})x"), std::string::npos)
      << *text;

  // In value form the tag overwrites the object's own "type" entry. The "custom" value is lost,
  // and after reading back the structured content holds only "b" and "z".
  auto value = e.serialize();
  ASSERT_TRUE(value.ok());
  EXPECT_NE(to_json_text(*value).find(R"x("content":{"b":1,"type":"structured","z":0})x"), std::string::npos);
  auto back = AgentEvent::deserialize(*parse_json(to_json_text(*value)));
  ASSERT_TRUE(back.ok()) << back.error();
  const auto* received = back->get_if<E::MessageReceived>();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->content, (MC{MC::Structured{Json{{"b", 1}, {"z", 0}}}}));
}

TEST(MessageContentForm, TextContentRoundTripsWithAwkwardText) {
  // Covers empty text, quotes and a newline, two- and four-byte UTF-8, and an embedded NUL. The
  // last string is built with an explicit length of 6 so the NUL and the bytes after it are kept.
  const std::string texts[] = {"", "hi", "line\nbreak \"quoted\"", "\xC3\xA9\xF0\x9F\x98\x80", std::string("nul\0in", 6)};
  for (const auto& t : texts) {
    AgentEvent e = E::MessageSent{"user", {"a"}, MC{MC::Text{t}}, at(7)};
    auto text = e.to_json_text();
    ASSERT_TRUE(text.ok());
    auto parsed = parse_json(*text);
    ASSERT_TRUE(parsed.has_value()) << *text;
    auto back = AgentEvent::deserialize(*parsed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, e);
  }
}

// clone must copy nested data. Pushing into the copy's args array and its recipient list leaves
// the source unchanged, after which the two compare unequal.
TEST(AgentEventCopy, CloneIsDeep) {
  AgentEvent source = E::MessageSent{"u", {"a"}, MC{MC::ToolCall{"n", Json{{"k", Json::array({1, 2})}}}}, at(5)};
  AgentEvent copy = source.clone();
  EXPECT_EQ(copy, source);
  // std::get reaches through the event variant and then the content variant to change the copy's
  // args in place.
  std::get<MC::ToolCall>(std::get<E::MessageSent>(copy.kind).content.kind).args["k"].push_back(3);
  std::get<E::MessageSent>(copy.kind).to.push_back("b");
  const auto& src = std::get<E::MessageSent>(source.kind);
  EXPECT_EQ(std::get<MC::ToolCall>(src.content.kind).args, (Json{{"k", Json::array({1, 2})}}));
  EXPECT_EQ(src.to, std::vector<std::string>{"a"});
  EXPECT_NE(copy, source);
}

// Every sample shares one timestamp value. Each expected text must begin with {"type":" followed
// by type_name(), which ties the name to the tag written first.
TEST(AgentEventAccess, TimestampAndTypeNameOfEveryKind) {
  for (const auto& c : every_kind()) {
    EXPECT_EQ(c.event.timestamp(), at());
    EXPECT_EQ(c.text.find(std::string(R"x({"type":")x") + std::string(c.event.type_name()) + "\""), 0u);
  }
}

}  // namespace
}  // namespace zevra::sdk
