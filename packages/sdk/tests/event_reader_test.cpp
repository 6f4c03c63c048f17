/*
 * Checks how AgentEvent::deserialize, MessageContent::deserialize and ToolResult::deserialize read
 * parsed JSON values. Each test parses text with the local js helper, passes the value to a
 * reader, and inspects the result through ok(), error() and the dereferenced value. An accepted
 * input may be an object with a "type" tag or an array with the tag first, and it must equal a
 * hand-built value. A refused input must fail with an error that is non-empty and fits on one
 * line. The last tests show that a refusal costs only the element that caused it, and that an
 * offset timestamp is written back in UTC.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

#include "event_fixtures.hpp"

namespace zevra::sdk {
namespace {

using namespace fixtures;

// Parses test text into a Json value. A failed parse is reported as a test failure naming the
// text. value_or returns a default Json instead of throwing, so the test goes on and the reader
// sees that default.
Json js(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// One accepted input: the raw JSON text and the event the reader must build from it.
struct Accepted {
  const char* json;
  AgentEvent expected;
};

// Each case pairs a lenient input with the exact event it must equal. The comments inside the list
// name the leniency under test. For example, a time of 05:04:05 at offset +02:00 must read to the
// same instant as 03:04:05 written with "Z".
TEST(AgentEventReader, AcceptsTheLenientForms) {
  // In array form the elements follow the tag in declared field order. So token_usage lists the
  // agent id, four counts, the model, then the timestamp. A nested message content or tool result
  // may itself be an array.
  const std::vector<Accepted> cases = {
      // Tag position does not matter; extra keys are dropped.
      {R"x({"agent_id":"a","timestamp":"2025-01-02T03:04:05Z","type":"thinking_start"})x", E::ThinkingStart{"a", at()}},
      {R"x({"type":"thinking_start","agent_id":"a","extra":[1,{"x":2}],"timestamp":"2025-01-02T03:04:05Z"})x",
       E::ThinkingStart{"a", at()}},
      // Array form.
      {R"x(["thinking_start","a","2025-01-02T03:04:05Z"])x", E::ThinkingStart{"a", at()}},
      {R"x(["token_usage","a",1,2,3,4,"m","2025-01-02T03:04:05Z"])x", E::TokenUsage{"a", 1, 2, 3, 4, "m", at()}},
      {R"x(["message_sent","u",["a"],["text","hi"],"2025-01-02T03:04:05Z"])x",
       E::MessageSent{"u", {"a"}, MC{MC::Text{"hi"}}, at()}},
      {R"x(["tool_call_end","a","t",["ok",true,5,6],"2025-01-02T03:04:05Z"])x",
       E::ToolCallEnd{"a", "t", ToolResult{"ok", true, 5, 6}, at()}},
      // Empty texts stay empty, no trimming.
      {R"x({"type":"completed","agent_id":"","summary":"  s  ","timestamp":"2025-01-02T03:04:05Z"})x",
       E::Completed{"", "  s  ", at()}},
      // Counts.
      {R"x({"type":"token_usage","agent_id":"a","input":18446744073709551615,"output":0,"cache_read":0,"cache_write":0,"model":"m","timestamp":"2025-01-02T03:04:05Z"})x",
       E::TokenUsage{"a", UINT64_MAX, 0, 0, 0, "m", at()}},
      // Ratios from integers.
      {R"x({"type":"context_pressure","agent_id":"a","current_ratio":1,"trend":-2,"timestamp":"2025-01-02T03:04:05Z"})x",
       E::ContextPressure{"a", 1.0, -2.0, at()}},
      // Free values, null included.
      {R"x({"type":"tool_call_start","agent_id":"a","tool":"t","args":null,"timestamp":"2025-01-02T03:04:05Z"})x",
       E::ToolCallStart{"a", "t", Json(nullptr), at()}},
      {R"x({"type":"tool_call_start","agent_id":"a","tool":"t","args":[1,-1,1.5,"s"],"timestamp":"2025-01-02T03:04:05Z"})x",
       E::ToolCallStart{"a", "t", js(R"x([1,-1,1.5,"s"])x"), at()}},
      // Timestamps: offsets, lenient separators, long fractions.
      {R"x({"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T05:04:05+02:00"})x", E::ThinkingEnd{"a", at()}},
      {R"x({"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02 03:04:05z"})x", E::ThinkingEnd{"a", at()}},
      {R"x({"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T03:04:05.123456789123Z"})x",
       E::ThinkingEnd{"a", at(123'456'789)}},
      // Recipients.
      {R"x({"type":"message_sent","from":"u","to":[],"content":{"type":"task","description":"d"},"timestamp":"2025-01-02T03:04:05Z"})x",
       E::MessageSent{"u", {}, MC{MC::Task{"d"}}, at()}},
      {R"x({"type":"message_received","from":"u","to":"a","content":{"type":"text","text":"hi"},"timestamp":"2025-01-02T03:04:05Z"})x",
       E::MessageReceived{"u", "a", MC{MC::Text{"hi"}}, at()}},
      // Tool results skip extra keys, "type" included.
      {R"x({"type":"tool_call_end","agent_id":"a","tool":"t","result":{"type":"x","content":"ok","is_error":false,"duration_ms":1,"token_count":2,"more":3},"timestamp":"2025-01-02T03:04:05Z"})x",
       E::ToolCallEnd{"a", "t", ToolResult{"ok", false, 1, 2}, at()}},
  };
  // SCOPED_TRACE puts the case's JSON on any failure in this iteration. ASSERT_TRUE ends the test
  // at the first unreadable case, so *r is never dereferenced on an error result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = AgentEvent::deserialize(js(c.json));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// Values stored directly as signed 64-bit integers, not only those the parser produces, must be
// accepted as counts when they are zero or more. A negative signed value must be refused.
TEST(AgentEventReader, SignedNonNegativeIntegersAreCounts) {
  Json v = js(R"x({"type":"token_usage","agent_id":"a","model":"m","timestamp":"2025-01-02T03:04:05Z"})x");
  // The object is built from text first and the counts are set afterwards, so the test picks the
  // integer type held by each field instead of leaving it to the parser.
  v["input"] = std::int64_t{5};
  v["output"] = std::int64_t{0};
  v["cache_read"] = std::uint64_t{7};
  v["cache_write"] = std::int64_t{9};
  auto r = AgentEvent::deserialize(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, AgentEvent(E::TokenUsage{"a", 5, 0, 7, 9, "m", at()}));
  // Changing just one count to -1 on the otherwise valid object makes the whole event unreadable.
  v["cache_write"] = std::int64_t{-1};
  EXPECT_FALSE(AgentEvent::deserialize(v).ok());
}

// Every case must fail. Its error text must be non-empty and contain no newline, so each error
// fits on a single line.
TEST(AgentEventReader, RefusesMalformedEvents) {
  // Shared fragments. Each holds every required field except the one a case appends, and each is
  // left open with no trailing comma, so the case adds a comma, the last members and the closing
  // brace.
  const std::string ts = R"x("timestamp":"2025-01-02T03:04:05Z")x";
  const std::string usage = R"x({"type":"token_usage","agent_id":"a","output":0,"cache_read":0,"cache_write":0,"model":"m",)x" + ts;
  const std::string pressure = R"x({"type":"context_pressure","agent_id":"a","trend":0.5,)x" + ts;
  const std::string sent = R"x({"type":"message_sent","from":"u",)x" + ts;
  const std::string received = R"x({"type":"message_received","from":"u","to":"a",)x" + ts;
  const std::string end = R"x({"type":"tool_call_end","agent_id":"a","tool":"t",)x" + ts;
  // start stops right after the timestamp key, so each timestamp case supplies only the value and
  // the closing brace.
  const std::string start = R"x({"type":"thinking_start","agent_id":"a","timestamp":)x";
  // The groups pin these rules. Tags must match in case and whitespace. Array forms need their
  // exact length. Counts must be non-negative integers that fit in 64 bits, so 5.0 and "5" fail.
  // Ratios must be numbers. Timestamps need a zone and a real calendar day, with nothing trailing.
  // message_sent needs an array of strings and message_received a single string. A numeric content
  // kind must be an integer index of a known kind. Tool results need all four members with exact
  // types.
  const std::vector<std::string> cases = {
      // Not an object or an array.
      R"x("started")x", "5", "-1", "2.5", "true", "false", "null",
      // Tag.
      R"x({"Type":"started","agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"type":"Started","agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"type":"started ","agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"type":4,"agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"type":null,"agent_id":"a","task":"t",)x" + ts + "}",
      R"x({"type":"bogus",)x" + ts + "}",
      // Array form lengths and tag.
      "[]",
      R"x(["thinking_start","a"])x",
      R"x(["thinking_start","a","2025-01-02T03:04:05Z",null])x",
      R"x([4,"a","2025-01-02T03:04:05Z"])x",
      R"x(["token_usage","a",1,2,3,-4,"m","2025-01-02T03:04:05Z"])x",
      // Missing fields, texts of other types.
      R"x({"type":"started","agent_id":"a",)x" + ts + "}",
      R"x({"type":"started","agent_id":"a","task":"t"})x",
      R"x({"type":"started","agent_id":null,"task":"t",)x" + ts + "}",
      R"x({"type":"started","agent_id":5,"task":"t",)x" + ts + "}",
      R"x({"type":"tool_call_start","agent_id":"a","tool":"t",)x" + ts + "}",
      // Counts.
      usage + R"x(,"input":-1})x",
      usage + R"x(,"input":5.0})x",
      usage + R"x(,"input":"5"})x",
      usage + R"x(,"input":null})x",
      usage + R"x(,"input":18446744073709551616})x",
      usage + "}",
      // Ratios.
      pressure + R"x(,"current_ratio":null})x",
      pressure + R"x(,"current_ratio":"0.5"})x",
      pressure + R"x(,"current_ratio":true})x",
      // Timestamps.
      start + R"x("2025-01-02T03:04:05"})x",
      start + R"x("2025-01-02T03:04:05+24:00"})x",
      start + R"x("2025-02-30T03:04:05Z"})x",
      start + R"x("2025-01-02T03:04:05Z junk"})x",
      start + R"x(1735787045})x",
      start + R"x(null})x",
      // Recipients.
      sent + R"x(,"to":"a","content":{"type":"text","text":"hi"}})x",
      sent + R"x(,"to":["a",1],"content":{"type":"text","text":"hi"}})x",
      R"x({"type":"message_received","from":"u","to":["a"],"content":{"type":"text","text":"hi"},)x" + ts + "}",
      // Message content.
      received + R"x(,"content":"hi"})x",
      received + R"x(,"content":null})x",
      received + R"x(,"content":{"type":4,"description":"d"}})x",
      received + R"x(,"content":{"type":-1,"description":"d"}})x",
      received + R"x(,"content":{"type":2.0,"description":"d"}})x",
      received + R"x(,"content":{"type":"TEXT","text":"hi"}})x",
      received + R"x(,"content":{"text":"hi"}})x",
      received + R"x(,"content":{"type":"text"}})x",
      received + R"x(,"content":{"type":"text","text":5}})x",
      received + R"x(,"content":{"type":"tool_call","name":"n"}})x",
      received + R"x(,"content":{"type":"tool_call","args":null}})x",
      received + R"x(,"content":{"type":"task"}})x",
      received + R"x(,"content":["tool_call","n"]})x",
      received + R"x(,"content":["tool_call","n",null,1]})x",
      received + R"x(,"content":["task"]})x",
      received + R"x(,"content":["text"]})x",
      received + R"x(,"content":["text",5]})x",
      received + R"x(,"content":[]})x",
      // Tool results.
      end + R"x(,"result":{"content":"ok","is_error":false,"duration_ms":1}})x",
      end + R"x(,"result":{"content":"ok","is_error":"false","duration_ms":1,"token_count":2}})x",
      end + R"x(,"result":{"content":"ok","is_error":null,"duration_ms":1,"token_count":2}})x",
      end + R"x(,"result":{"content":"ok","is_error":false,"duration_ms":1.0,"token_count":2}})x",
      end + R"x(,"result":{"content":null,"is_error":false,"duration_ms":1,"token_count":2}})x",
      end + R"x(,"result":["ok",false,1]})x",
      end + R"x(,"result":["ok",false,1,2,3]})x",
      end + R"x(,"result":"ok"})x",
  };
  // Each case goes through js first, so these texts are all valid JSON and only the event reader
  // is under test.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto r = AgentEvent::deserialize(js(text));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find('\n'), std::string::npos);
  }
}

// A content kind may be named by its tag string or by a numeric index, in object or array form.
// The cases fix the indexes: text 0, tool_call 1, task 2, structured 3. A structured object keeps
// every key except "type" and gives an empty object when none are left. The structured array form
// keeps the remaining elements as an array, which may be empty.
TEST(MessageContentReader, KindsByNameOrIndexInBothShapes) {
  struct Case {
    const char* json;
    MessageContent expected;
  };
  const std::vector<Case> cases = {
      {R"x({"type":"text","text":"hi"})x", MC{MC::Text{"hi"}}},
      {R"x({"type":0,"text":"hi"})x", MC{MC::Text{"hi"}}},
      {R"x(["text","hi"])x", MC{MC::Text{"hi"}}},
      {R"x([0,"hi"])x", MC{MC::Text{"hi"}}},
      {R"x({"args":{"a":1},"name":"n","type":"tool_call","x":0})x", MC{MC::ToolCall{"n", Json{{"a", 1}}}}},
      {R"x({"type":1,"name":"n","args":null})x", MC{MC::ToolCall{"n", Json(nullptr)}}},
      {R"x(["tool_call","n",[1]])x", MC{MC::ToolCall{"n", Json::array({1})}}},
      {R"x({"type":2,"description":"d"})x", MC{MC::Task{"d"}}},
      {R"x(["task","d"])x", MC{MC::Task{"d"}}},
      {R"x({"type":"structured"})x", MC{MC::Structured{Json::object()}}},
      {R"x({"type":3,"x":1,"y":"z"})x", MC{MC::Structured{Json{{"x", 1}, {"y", "z"}}}}},
      {R"x(["structured",1,"two"])x", MC{MC::Structured{Json::array({1, "two"})}}},
      {R"x(["structured"])x", MC{MC::Structured{Json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = MessageContent::deserialize(js(c.json));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// A ToolResult reads from an object whose keys may come in any order, or from a four-element array
// of content, is_error, duration_ms and token_count. token_count reaches the full unsigned 64-bit
// range. Roots that are not containers, empty arrays, elements of swapped types and a negative
// duration are refused.
TEST(ToolResultReader, ObjectAndArrayForms) {
  auto obj = ToolResult::deserialize(js(R"x({"token_count":4,"duration_ms":3,"is_error":true,"content":"c"})x"));
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(*obj, (ToolResult{"c", true, 3, 4}));
  auto arr = ToolResult::deserialize(js(R"x(["c",true,3,18446744073709551615])x"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(*arr, (ToolResult{"c", true, 3, UINT64_MAX}));
  for (const char* bad : {"null", "1", R"x("c")x", "[]", R"x([true,"c",3,4])x", R"x(["c",true,-3,4])x"}) {
    EXPECT_FALSE(ToolResult::deserialize(js(bad)).ok()) << bad;
  }
}

TEST(AgentEventReader, RefusalCostsOnlyThatElement) {
  // The loader's pattern: read each element of a list on its own.
  const Json events = js(R"x([
    {"type":"thinking_start","agent_id":"a","timestamp":"2025-01-02T03:04:05Z"},
    {"type":"thinking_start","agent_id":"a"},
    42,
    {"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T03:04:05Z"}
  ])x");
  // Of the four elements, one lacks its timestamp and one is a bare number. Both are dropped, and
  // the two good events keep their original order.
  std::vector<AgentEvent> kept;
  // Iterating the parsed array visits each element in order. A failed read is skipped without
  // affecting the elements after it.
  for (const auto& item : events) {
    auto r = AgentEvent::deserialize(item);
    if (r.ok()) kept.push_back(std::move(*r));
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].is<E::ThinkingStart>());
  EXPECT_TRUE(kept[1].is<E::ThinkingEnd>());
}

// Reading an offset timestamp converts it to UTC. Here 05:04:05.5 at +02:00 becomes 03:04:05.500Z,
// and the half second is written with three fractional digits.
TEST(AgentEventReader, OffsetTimestampsAreWrittenBackInUtc) {
  auto r = AgentEvent::deserialize(
      js(R"x({"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T05:04:05.5+02:00"})x"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto text = r->to_json_text();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"x({"type":"thinking_end","agent_id":"a","timestamp":"2025-01-02T03:04:05.500Z"})x");
}

}  // namespace
}  // namespace zevra::sdk
