/*
 * Pins the exact debug_text layout for every AgentEvent kind, the rules it uses for numbers and
 * quoted strings, and the fact that fmt appends to an existing string. Events are built from the
 * fixtures' E and MC aliases and the at() instant, and at(n) shifts that instant by n nanoseconds,
 * as the expected fraction digits show. Each table pairs an input with its full expected text and
 * every row is checked with EXPECT_EQ, so one mismatch does not hide the rest.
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

// One event together with the full text its debug_text must produce.
struct Case {
  AgentEvent event;
  std::string text;
};

TEST(AgentEventDebugText, LayoutOfEveryKind) {
  // The shared tail for events at the whole-second fixture instant. The timestamp comes from the
  // RFC 3339 writer with a Z suffix, so no fraction is shown.
  const std::string ts = "timestamp: 2025-01-02T03:04:05Z }";
  // Expected forms worth noting: object keys come out sorted ("a" before "b" although the input
  // lists "b" first), and a JSON 1e16 prints as Number(1e+16). Empty recipient lists print as [],
  // and UINT64_MAX is written in full.
  const std::vector<Case> cases = {
      {E::Started{"a", "t", at()}, R"x(Started { agent_id: "a", task: "t", )x" + ts},
      {E::Completed{"a", "s", at()}, R"x(Completed { agent_id: "a", summary: "s", )x" + ts},
      {E::Failed{"a", "e", at()}, R"x(Failed { agent_id: "a", error: "e", )x" + ts},
      {E::Forked{"p", "c", "t", at()}, R"x(Forked { parent_id: "p", child_id: "c", task: "t", )x" + ts},
      {E::ThinkingStart{"a", at(120'000'000)},
       R"x(ThinkingStart { agent_id: "a", timestamp: 2025-01-02T03:04:05.120Z })x"},
      {E::ThinkingDelta{"a", "x", at()}, R"x(ThinkingDelta { agent_id: "a", text: "x", )x" + ts},
      {E::ThinkingEnd{"a", at(1)}, R"x(ThinkingEnd { agent_id: "a", timestamp: 2025-01-02T03:04:05.000000001Z })x"},
      {E::ToolCallStart{"a", "bash", Json{{"command", "ls"}}, at()},
       R"x(ToolCallStart { agent_id: "a", tool: "bash", args: Object {"command": String("ls")}, )x" + ts},
      {E::ToolCallStart{"a", "t", Json(nullptr), at()}, R"x(ToolCallStart { agent_id: "a", tool: "t", args: Null, )x" + ts},
      {E::ToolCallStart{"a", "t", Json(2.5), at()},
       R"x(ToolCallStart { agent_id: "a", tool: "t", args: Number(2.5), )x" + ts},
      {E::ToolCallStart{"a", "t", Json::parse(R"x({"b":[1,-2,true,null,1e16,0.00001],"a":{}})x"), at()},
       R"x(ToolCallStart { agent_id: "a", tool: "t", args: Object {"a": Object {}, "b": Array [Number(1), Number(-2), Bool(true), Null, Number(1e+16), Number(0.00001)]}, )x" +
           ts},
      {E::ToolCallEnd{"a", "t", ToolResult{"ok", false, 50, 100}, at()},
       R"x(ToolCallEnd { agent_id: "a", tool: "t", result: ToolResult { content: "ok", is_error: false, duration_ms: 50, token_count: 100 }, )x" +
           ts},
      {E::ToolCallCached{"a", "t", at()}, R"x(ToolCallCached { agent_id: "a", tool: "t", )x" + ts},
      {E::MessageSent{"user", {"a"}, MC{MC::Text{"hi"}}, at()},
       R"x(MessageSent { from: "user", to: ["a"], content: Text("hi"), )x" + ts},
      {E::MessageSent{"user", {}, MC{MC::Text{"hi"}}, at()},
       R"x(MessageSent { from: "user", to: [], content: Text("hi"), )x" + ts},
      {E::MessageSent{"user", {"a", "b"}, MC{MC::ToolCall{"n", Json(nullptr)}}, at()},
       R"x(MessageSent { from: "user", to: ["a", "b"], content: ToolCall { name: "n", args: Null }, )x" + ts},
      {E::MessageReceived{"a", "b", MC{MC::Task{"d"}}, at()},
       R"x(MessageReceived { from: "a", to: "b", content: Task { description: "d" }, )x" + ts},
      {E::MessageReceived{"a", "b", MC{MC::Structured{Json::object()}}, at()},
       R"x(MessageReceived { from: "a", to: "b", content: Structured(Object {}), )x" + ts},
      {E::MessageReceived{"a", "b", MC{MC::Structured{Json::array()}}, at()},
       R"x(MessageReceived { from: "a", to: "b", content: Structured(Array []), )x" + ts},
      {E::TokenUsage{"a", 1, 2, 3, UINT64_MAX, "m", at()},
       R"x(TokenUsage { agent_id: "a", input: 1, output: 2, cache_read: 3, cache_write: 18446744073709551615, model: "m", )x" +
           ts},
      {E::ContextPressure{"a", 0.85, 0.05, at()},
       R"x(ContextPressure { agent_id: "a", current_ratio: 0.85, trend: 0.05, )x" + ts},
      {E::StateTransition{"a", "f", "t", "c", at()},
       R"x(StateTransition { agent_id: "a", from: "f", to: "t", condition: "c", )x" + ts},
      {E::OutputDelta{"a", "x", at()}, R"x(OutputDelta { agent_id: "a", text: "x", )x" + ts},
      {E::OutputComplete{"a", "x", at()}, R"x(OutputComplete { agent_id: "a", content: "x", )x" + ts},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.debug_text(), c.text);
  }
}

TEST(AgentEventDebugText, RatiosByTheDebugNumberRule) {
  const double inf = std::numeric_limits<double>::infinity();
  struct NumberCase {
    double value;
    const char* text;
  };
  // The ratio rule: integral finite values get ".0" and -0.0 keeps its sign. 1e16 and 1e-5 switch
  // to exponent form without a plus sign, while 1e15 and 0.0001 stay positional. NaN and the
  // infinities print as NaN, inf and -inf.
  const NumberCase cases[] = {
      {0.85, "0.85"}, {0.05, "0.05"}, {1.0, "1.0"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {1e16, "1e16"}, {1e-5, "1e-5"}, {1.5e-5, "1.5e-5"}, {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {std::nan(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    AgentEvent e = E::ContextPressure{"a", c.value, 0.0, at()};
    EXPECT_EQ(e.debug_text(), std::string(R"x(ContextPressure { agent_id: "a", current_ratio: )x") + c.text +
                                  ", trend: 0.0, timestamp: 2025-01-02T03:04:05Z }");
  }
}

TEST(AgentEventDebugText, TextsByTheQuotingRule) {
  struct QuoteCase {
    std::string text;
    std::string quoted;
  };
  const std::vector<QuoteCase> cases = {
      {"a\nb\tc\"d'e\x01", R"x("a\nb\tc\"d'e\u{1}")x"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"back\\slash\r", R"x("back\\slash\r")x"},
      {std::string("nul\0", 4), R"x("nul\0")x"},
      {"\x7f", R"x("\u{7f}")x"},
      {"\xC2\xA0", R"x("\u{a0}")x"},
      {"\xE2\x80\x8B", R"x("\u{200b}")x"},
      {"e\xCC\x81", R"x("e\u{301}")x"},
      {"a b", R"x("a b")x"},
      // Bidirectional marks, separators, a C1 control, a bad byte.
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R"x("\u{200e}\u{200f}\u{61c}")x"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAE\xC2\x9B", R"x("\u{2028}\u{2029}\u{202e}\u{9b}")x"},
      {"a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    AgentEvent e = E::OutputDelta{"a", c.text, at()};
    EXPECT_EQ(e.debug_text(), R"x(OutputDelta { agent_id: "a", text: )x" + c.quoted +
                                  ", timestamp: 2025-01-02T03:04:05Z }");
  }
}

TEST(AgentEventDebugText, FmtAppendsToTheSink) {
  // The existing contents must survive: fmt appends to the sink and never clears it.
  std::string out = "detail=";
  AgentEvent(E::ThinkingEnd{"a", at()}).fmt(out);
  EXPECT_EQ(out, R"x(detail=ThinkingEnd { agent_id: "a", timestamp: 2025-01-02T03:04:05Z })x");
  std::string content = ">";
  // MessageContent's fmt follows the same appending rule, with Structured wrapping the JSON debug
  // form.
  MC{MC::Structured{Json{{"k", "v"}}}}.fmt(content);
  EXPECT_EQ(content, R"x(>Structured(Object {"k": String("v")}))x");
}

}  // namespace
}  // namespace zevra::sdk
