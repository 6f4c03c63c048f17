/*
 * Checks `event_to_observation`, which turns one agent event into an optional JSON observation, by
 * serializing each result with `sdk::to_json_text` and comparing the whole text. A table test
 * covers every event kind, including those that yield nothing, shown as "none". A second test pins
 * the JSON number types of chosen fields, whole-millisecond flooring for times before 1970, and
 * that no observation carries an agent id or a dimension.
 */
#include "routes/ingest/event_observation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {
namespace {

using sdk::AgentEvent;
using sdk::Json;

// 2023-11-14T22:13:20.123456789Z: the sub-millisecond part is dropped.
const sdk::Timestamp kT{1700000000, 123456789};
// The millisecond form of kT, spliced into expected texts as `msg_timestamp_ms`.
constexpr std::int64_t kMs = 1700000000123;

// Collapses an empty optional to the text "none" so that kinds with no observation fit the same
// string comparison as the rest.
std::string observed(const AgentEvent& e) {
  auto o = event_to_observation(e);
  return o ? sdk::to_json_text(*o) : "none";
}

// The expected texts list keys in alphabetical order, so each row also pins the serializer's key
// order and every field's number formatting, for example 0.0 against 0.
TEST(IngestEventObservation, EveryKind) {
  using MC = sdk::MessageContent;
  const std::string ms = std::to_string(kMs);
  struct Row {
    AgentEvent event;
    std::string expected;
  };
  // The rows show several mappings: a Completed output containing lowercase "error" sets the gap
  // while "Error found" leaves it empty; a non-string file_path or a non-object tool input becomes
  // null; a token total that would overflow stays at the uint64 maximum instead of wrapping.
  const Row rows[] = {
      {AgentEvent::Started{"a", "fix it", kT}, R"({"content":"fix it","original_task":"fix it","task":"fix it"})"},
      {AgentEvent::Completed{"a", "an error", kT}, R"({"compliance_gap":"Errors in session","current_output":"an error"})"},
      {AgentEvent::Completed{"a", "Error found", kT}, R"({"compliance_gap":"","current_output":"Error found"})"},
      {AgentEvent::Failed{"a", "boom", kT},
       R"({"compliance_gap":"boom","current_output":"boom","quality_score":0.0})"},
      {AgentEvent::Forked{"a", "child", "explore", kT},
       R"({"msg_timestamp_ms":)" + ms +
           R"(,"resource":"subagent","wait_duration_secs":0,"waiting_agent":"child","waiting_for":"explore"})"},
      {AgentEvent::ToolCallStart{"a", "Read", Json{{"file_path", "/x.ts"}}, kT},
       R"({"command":null,"content":"","file_path":"/x.ts","file_reference":"/x.ts","msg_timestamp_ms":)" + ms +
           R"(,"resource":"tool_call","tool":"Read","tool_name":"Read","usage_pct":0.0})"},
      {AgentEvent::ToolCallStart{"a", "Bash", Json{{"command", "ls"}, {"file_path", 3}}, kT},
       R"({"command":"ls","content":"ls","file_path":null,"file_reference":null,"msg_timestamp_ms":)" + ms +
           R"(,"resource":"tool_call","tool":"Bash","tool_name":"Bash","usage_pct":0.0})"},
      {AgentEvent::ToolCallStart{"a", "Bash", Json::array({"ls"}), kT},
       R"({"command":null,"content":"","file_path":null,"file_reference":null,"msg_timestamp_ms":)" + ms +
           R"(,"resource":"tool_call","tool":"Bash","tool_name":"Bash","usage_pct":0.0})"},
      {AgentEvent::ToolCallEnd{"a", "Bash", sdk::ToolResult{"ok", false, 5, 1000}, kT},
       R"({"content":"ok","cost_per_turn":0.003,"msg_timestamp_ms":)" + ms +
           R"(,"output":"ok","quality_score":0.9,"tool":"Bash","tool_name":"Bash"})"},
      {AgentEvent::ToolCallEnd{"a", "Bash", sdk::ToolResult{"no", true, 5, 0}, kT},
       R"({"content":"no","cost_per_turn":0.0,"msg_timestamp_ms":)" + ms +
           R"(,"output":"no","quality_score":0.3,"tool":"Bash","tool_name":"Bash"})"},
      {AgentEvent::MessageSent{"user", {"a"}, MC{MC::Text{"hello"}}, kT},
       R"({"agent_output":"hello","content":"hello","current_output":"hello","msg_timestamp_ms":)" + ms +
           R"(,"original_task":"hello"})"},
      {AgentEvent::MessageSent{"user", {"a"}, MC{MC::ToolCall{"t", Json::object()}}, kT}, "none"},
      {AgentEvent::MessageSent{"user", {"a"}, MC{MC::Task{"t"}}, kT}, "none"},
      {AgentEvent::TokenUsage{"a", 100, 0, 7, 8, "m1", kT},
       R"({"cost_per_turn":0.0003,"model":"m1","msg_timestamp_ms":)" + ms +
           R"(,"quality_score":0.5,"task":"100 tokens used"})"},
      {AgentEvent::TokenUsage{"a", 1000, 2000, 0, 0, "m2", kT},
       R"({"cost_per_turn":0.033,"model":"m2","msg_timestamp_ms":)" + ms +
           R"(,"quality_score":0.8,"task":"3000 tokens used"})"},
      {AgentEvent::TokenUsage{"a", ~std::uint64_t{0}, 5, 0, 0, "m", kT},
       R"({"cost_per_turn":55340232221128.66,"model":"m","msg_timestamp_ms":)" + ms +
           R"(,"quality_score":0.8,"task":"18446744073709551615 tokens used"})"},
      {AgentEvent::ContextPressure{"a", 0.9, 0.05, kT},
       R"({"context_pressure":0.9,"context_ratio":0.9,"msg_timestamp_ms":)" + ms +
           R"(,"resource":"context_window","usage_pct":90.0})"},
      {AgentEvent::OutputDelta{"a", "x", kT},
       R"({"agent_output":"x","content":"x","current_output":"x","msg_timestamp_ms":)" + ms +
           R"(,"quality_score":0.7})"},
      {AgentEvent::OutputDelta{"a", "", kT}, "none"},
      {AgentEvent::ThinkingStart{"a", kT}, "none"},
      {AgentEvent::ThinkingDelta{"a", "t", kT}, "none"},
      {AgentEvent::ThinkingEnd{"a", kT}, "none"},
      {AgentEvent::ToolCallCached{"a", "Read", kT}, "none"},
      {AgentEvent::MessageReceived{"a", "b", MC{MC::Text{"x"}}, kT}, "none"},
      {AgentEvent::StateTransition{"a", "x", "y", "z", kT}, "none"},
      {AgentEvent::OutputComplete{"a", "done", kT}, "none"},
  };
  for (const Row& r : rows) {
    // Labels each failure with the event's debug text, since the rows have no names.
    SCOPED_TRACE(r.event.debug_text());
    EXPECT_EQ(observed(r.event), r.expected);
  }
}

// Exact-text rows cannot tell 0 from 0.0 once parsed, so this test asks the JSON values for their
// number types directly.
TEST(IngestEventObservation, NumbersAreFloatsAndIntegersAsDeclared) {
  const auto pressure = event_to_observation(AgentEvent::ContextPressure{"a", 0.9, 0.05, kT}).value();
  // Exact equality with 0.9 * 100.0 shows the percentage is the ratio times 100 in double, with no
  // rounding.
  EXPECT_EQ(pressure.at("usage_pct").get<double>(), 0.9 * 100.0);
  EXPECT_TRUE(pressure.at("usage_pct").is_number_float());
  EXPECT_TRUE(pressure.at("msg_timestamp_ms").is_number_integer());
  const auto forked = event_to_observation(AgentEvent::Forked{"a", "c", "t", kT}).value();
  EXPECT_TRUE(forked.at("wait_duration_secs").is_number_integer());
  const auto failed = event_to_observation(AgentEvent::Failed{"a", "e", kT}).value();
  EXPECT_TRUE(failed.at("quality_score").is_number_float());
  // Before 1970 the count is negative, whole milliseconds rounded down.
  const auto early = event_to_observation(AgentEvent::OutputDelta{"a", "x", sdk::Timestamp{-1, 500000}}).value();
  // -1 s plus 500000 ns is -999.5 ms; flooring gives -1000, where truncation toward zero would
  // give -999.
  EXPECT_EQ(early.at("msg_timestamp_ms").get<std::int64_t>(), -1000);
  // No observation carries the agent id or a "dimension".
  for (const Json& o : {pressure, forked, failed, early}) {
    EXPECT_FALSE(o.contains("dimension"));
    EXPECT_FALSE(o.contains("agent_id"));
  }
}

}  // namespace
}  // namespace zevra::server::ingest
