/*
 * Checks how hook_to_agent_event turns a hook name, an agent id, a tool name, a JSON payload and a
 * millisecond time into one AgentEvent, or into none. The parse and map helpers fix the agent as
 * "agent-1" and the time as kTs, and report a nonfatal failure when the text is not JSON or no
 * event comes back. One table covers every hook's fallbacks. Further tests cover the Notification
 * cases that yield no event, the PostToolUse summary and result fields, the clamping of event
 * times, and a recorded session fixture mapped line by line in order.
 */
#include "routes/ingest/hook_mapping.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "session_basic_fixture.hpp"

namespace zevra::server::ingest {
namespace {

using sdk::AgentEvent;
using sdk::Json;

// Every mapped event gets this fixed time, so each expected event can be built with the same
// Timestamp.
constexpr std::uint64_t kTs = 1700000000123;  // 2023-11-14T22:13:20.123Z

// On invalid JSON this records a failure naming the text and returns a default Json, so the test
// keeps running and fails at its own comparison.
Json parse(std::string_view text) {
  auto v = sdk::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// A missing event becomes a default AgentEvent, so the caller's EXPECT_EQ fails instead of the
// test crashing on an empty optional.
AgentEvent map(std::string_view hook, std::string_view tool, std::string_view payload) {
  auto ev = hook_to_agent_event(hook, "agent-1", tool, parse(payload), kTs);
  EXPECT_TRUE(ev.has_value()) << hook << " " << payload;
  return ev.value_or(AgentEvent{});
}

// Every row of the hook table, with each field's fallback taken on an empty,
// a non-object and a mistyped payload.
TEST(IngestHookMapping, EveryHookWithDefaults) {
  // The Timestamp that every expected event carries, built from the same kTs passed to the mapper.
  const sdk::Timestamp t = sdk::Timestamp::from_unix_millis(kTs);
  struct Row {
    std::string_view hook, tool, payload;
    AgentEvent expected;
  };
  // Hook names match case-sensitively, so "sessionstart" falls through to the generic "[hook] "
  // delta. An empty prompt string is kept, while a non-string prompt gets the placeholder.
  // PreCompact reads the integer 1 as 1.0 but falls back to 0.85 for the string "0.9".
  // PostToolUseFailure always sets is_error, even against "is_error": false, and reads a negative
  // duration as 0. Its usage tokens stay 0.
  const Row rows[] = {
      {"SessionStart", "", "{}", AgentEvent::Started{"agent-1", "(session started)", t}},
      {"SessionStart", "", R"({"prompt": ""})", AgentEvent::Started{"agent-1", "", t}},
      {"SessionStart", "", R"({"prompt": 3})", AgentEvent::Started{"agent-1", "(session started)", t}},
      {"Setup", "", R"({"prompt": "go"})", AgentEvent::Started{"agent-1", "go", t}},
      {"Stop", "", R"({"summary": "x"})", AgentEvent::Completed{"agent-1", "Session completed", t}},
      {"SessionEnd", "", "[]", AgentEvent::Completed{"agent-1", "Session completed", t}},
      {"SubagentStop", "", "{}", AgentEvent::Completed{"agent-1", "Subagent finished", t}},
      {"SubagentStop", "", R"({"subagent_id": "sub-7"})", AgentEvent::Completed{"sub-7", "Subagent finished", t}},
      {"SubagentStop", "", R"({"subagent_id": 7})", AgentEvent::Completed{"agent-1", "Subagent finished", t}},
      {"StopFailure", "", "{}", AgentEvent::Failed{"agent-1", "unknown error", t}},
      {"StopFailure", "", R"({"error": "rate limited"})", AgentEvent::Failed{"agent-1", "rate limited", t}},
      {"StopFailure", "", R"({"error": null})", AgentEvent::Failed{"agent-1", "unknown error", t}},
      {"PreToolUse", "Bash", "{}", AgentEvent::ToolCallStart{"agent-1", "Bash", Json(nullptr), t}},
      {"PreToolUse", "Bash", R"({"tool_input": [1, "a"]})",
       AgentEvent::ToolCallStart{"agent-1", "Bash", parse(R"([1, "a"])"), t}},
      {"PreToolUse", "", R"({"tool_input": {"command": "ls"}})",
       AgentEvent::ToolCallStart{"agent-1", "", parse(R"({"command": "ls"})"), t}},
      {"PostToolUseFailure", "Bash", "{}",
       AgentEvent::ToolCallEnd{"agent-1", "Bash", sdk::ToolResult{"tool failed", true, 0, 0}, t}},
      {"PostToolUseFailure", "Bash", R"({"error": "", "duration_ms": 9, "usage": {"input_tokens": 5}})",
       AgentEvent::ToolCallEnd{"agent-1", "Bash", sdk::ToolResult{"", true, 9, 0}, t}},
      {"PostToolUseFailure", "Bash", R"({"error": 4, "duration_ms": -1, "is_error": false})",
       AgentEvent::ToolCallEnd{"agent-1", "Bash", sdk::ToolResult{"tool failed", true, 0, 0}, t}},
      {"PreCompact", "", "{}", AgentEvent::ContextPressure{"agent-1", 0.85, 0.05, t}},
      {"PreCompact", "", R"({"context_ratio": 1})", AgentEvent::ContextPressure{"agent-1", 1.0, 0.05, t}},
      {"PreCompact", "", R"({"context_ratio": 0.93})", AgentEvent::ContextPressure{"agent-1", 0.93, 0.05, t}},
      {"PreCompact", "", R"({"context_ratio": "0.9"})", AgentEvent::ContextPressure{"agent-1", 0.85, 0.05, t}},
      {"SubagentStart", "", "{}", AgentEvent::Forked{"agent-1", "agent-1", "subagent task", t}},
      {"SubagentStart", "", R"({"subagent_id": "c", "subagent_name": "explore"})",
       AgentEvent::Forked{"agent-1", "c", "explore", t}},
      {"UserPromptSubmit", "", "{}",
       AgentEvent::MessageSent{"user", {"agent-1"}, sdk::MessageContent{sdk::MessageContent::Text{""}}, t}},
      {"UserPromptSubmit", "", R"({"text": "from text"})",
       AgentEvent::MessageSent{"user", {"agent-1"}, sdk::MessageContent{sdk::MessageContent::Text{"from text"}}, t}},
      // A present "prompt" wins even when it is not a string.
      {"UserPromptSubmit", "", R"({"prompt": null, "text": "from text"})",
       AgentEvent::MessageSent{"user", {"agent-1"}, sdk::MessageContent{sdk::MessageContent::Text{""}}, t}},
      {"Notification", "", R"({"notification": "x"})", AgentEvent::OutputDelta{"agent-1", "x", t}},
      {"Notification", "", R"({"message": "m", "notification": "x"})", AgentEvent::OutputDelta{"agent-1", "m", t}},
      {"PostCompact", "", "{}", AgentEvent::OutputDelta{"agent-1", "[PostCompact] ", t}},
      {"PostCompact", "", R"({"summary": null, "description": "d"})",
       AgentEvent::OutputDelta{"agent-1", "[PostCompact] ", t}},
      {"PostCompact", "", R"({"description": "d"})", AgentEvent::OutputDelta{"agent-1", "[PostCompact] d", t}},
      {"PostCompact", "", R"({"summary": "s", "description": "d"})",
       AgentEvent::OutputDelta{"agent-1", "[PostCompact] s", t}},
      {"sessionstart", "", R"({"prompt": "p"})", AgentEvent::OutputDelta{"agent-1", "[sessionstart] ", t}},
      {"", "", "{}", AgentEvent::OutputDelta{"agent-1", "[] ", t}},
      {"unknown", "", "5", AgentEvent::OutputDelta{"agent-1", "[unknown] ", t}},
  };
  // The trace names the hook and payload, so a failing row can be found in the table.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.hook) + " " + std::string(r.payload));
    EXPECT_EQ(map(r.hook, r.tool, r.payload), r.expected);
  }
}

// Notification text comes from "message" and then "notification". A "message" that is present but
// not a string blocks the fallback, as does an empty text or a non-object payload. Compare the
// table row where a missing "message" lets "notification" through.
TEST(IngestHookMapping, NotificationWithoutTextGivesNoEvent) {
  for (std::string_view payload : {"{}", R"({"message": ""})", R"({"message": 5, "notification": "x"})",
                                   R"({"notification": ""})", R"({"message": null})", "\"text\""}) {
    SCOPED_TRACE(payload);
    // Only the absence of an event is checked here, so the agent and tool values do not matter.
    EXPECT_FALSE(hook_to_agent_event("Notification", "a", "", parse(payload), kTs).has_value());
  }
}

// The tool summary and the result fields of "PostToolUse".
TEST(IngestHookMapping, PostToolUseResult) {
  // A 150-byte command, of which the summary keeps the first 100 bytes.
  const std::string letters150(150, 'a');
  // 99 ASCII bytes, then a three-byte character at bytes 100 to 102.
  const std::string split_char = std::string(99, 'b') + "\xE2\x82\xAC" + "tail";
  // Exactly 100 bytes ending with a whole two-byte character.
  const std::string exact100 = std::string(98, 'c') + "\xC3\xA9";
  // Payloads are built as Json values rather than text, so the long commands need no escaping.
  struct Row {
    std::string tool;
    Json payload;
    sdk::ToolResult expected;
  };
  // Summaries per tool are "Command: " for Bash and PowerShell, "Read ", "Modified " for Edit and
  // Write, "Searched: " for Grep, and "<tool> called" for any other name, including lowercase
  // "read". The command is cut at 100 bytes and moved back to a character boundary: 99 'b's plus a
  // 3-byte character ending at byte 102 gives 99 bytes. "\nResult: " is appended only for a
  // non-empty string response. is_error counts only as a boolean, and duration only as a
  // non-negative integer. A present non-negative integer input_tokens wins, even 0, while a
  // missing or negative one falls back to output_tokens.
  const Row rows[] = {
      {"Bash", {{"tool_input", {{"command", letters150}}}, {"tool_response", "ok"}},
       {"Command: " + std::string(100, 'a') + "\nResult: ok", false, 0, 0}},
      {"Bash", {{"tool_input", {{"command", split_char}}}}, {"Command: " + std::string(99, 'b'), false, 0, 0}},
      {"PowerShell", {{"tool_input", {{"command", exact100}}}}, {"Command: " + exact100, false, 0, 0}},
      {"Read", Json::object(), {"Read ", false, 0, 0}},
      {"Read", {{"tool_input", {{"file_path", "/a/b.ts"}}}, {"tool_response", ""}}, {"Read /a/b.ts", false, 0, 0}},
      {"Edit", {{"tool_input", {{"file_path", "f"}}}}, {"Modified f", false, 0, 0}},
      {"Write", {{"tool_input", {{"file_path", 3}}}}, {"Modified ", false, 0, 0}},
      {"Grep", {{"tool_input", {{"pattern", "x.*y"}}}, {"tool_response", {{"numFiles", 1}}}},
       {"Searched: x.*y", false, 0, 0}},
      {"read", {{"tool_input", {{"file_path", "f"}}}}, {"read called", false, 0, 0}},
      {"", Json::object(), {" called", false, 0, 0}},
      {"mcp__db__query", {{"tool_response", "rows: 3\nmore"}}, {"mcp__db__query called\nResult: rows: 3\nmore", false, 0, 0}},
      // Result fields.
      {"Read", {{"is_error", true}, {"duration_ms", 12}}, {"Read ", true, 12, 0}},
      {"Read", {{"is_error", "true"}, {"duration_ms", 12.5}}, {"Read ", false, 0, 0}},
      {"Read", {{"duration_ms", -5}}, {"Read ", false, 0, 0}},
      {"Read", {{"usage", {{"input_tokens", 0}, {"output_tokens", 50}}}}, {"Read ", false, 0, 0}},
      {"Read", {{"usage", {{"output_tokens", 50}}}}, {"Read ", false, 0, 50}},
      {"Read", {{"usage", {{"input_tokens", -1}, {"output_tokens", 50}}}}, {"Read ", false, 0, 50}},
      {"Read", {{"usage", {{"input_tokens", 70}, {"output_tokens", 50}}}}, {"Read ", false, 0, 70}},
      {"Read", {{"usage", {{"input_tokens", 1.0}}}}, {"Read ", false, 0, 0}},
      {"Read", {{"usage", "lots"}}, {"Read ", false, 0, 0}},
  };
  // Besides the result, the tool name and agent id must pass through unchanged.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool + " " + sdk::to_json_text(r.payload));
    auto ev = hook_to_agent_event("PostToolUse", "a", r.tool, r.payload, kTs);
    ASSERT_TRUE(ev.has_value());
    // get_if gives null when the event holds another alternative, and the ASSERT stops the row
    // before that pointer is dereferenced.
    const auto* end = ev->get_if<AgentEvent::ToolCallEnd>();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->tool, r.tool);
    EXPECT_EQ(end->agent_id, "a");
    EXPECT_EQ(end->result, r.expected);
  }
  // Payload numbers written with an exponent are not counts.
  auto ev = hook_to_agent_event("PostToolUse", "a", "Read", parse(R"({"duration_ms": 1e3})"), kTs);
  // 1e3 equals 1000 as a number, yet the exponent form makes it read as no duration.
  EXPECT_EQ(ev->get_if<AgentEvent::ToolCallEnd>()->result.duration_ms, 0u);
}

// at() maps a Stop hook at the given millisecond value and returns only the event's timestamp.
TEST(IngestHookMapping, EventTime) {
  auto at = [](std::uint64_t ms) {
    return hook_to_agent_event("Stop", "a", "", Json::object(), ms).value().timestamp();
  };
  // One millisecond past the epoch is kept exactly as given.
  EXPECT_EQ(sdk::to_rfc3339(at(1)), "1970-01-01T00:00:00.001Z");
  // The largest accepted value is kept as given, and it formats with a signed six-digit year.
  EXPECT_EQ(at(kMaxHookTimestampMs), sdk::Timestamp::from_unix_millis(8'210'298'412'799'999));
  EXPECT_EQ(sdk::to_rfc3339(at(kMaxHookTimestampMs)), "+262143-12-31T23:59:59.999Z");
  // Zero, one past the maximum, and the largest uint64 are all replaced by the current time, which
  // is checked by bracketing the call between two now() readings.
  for (std::uint64_t ms : {std::uint64_t{0}, kMaxHookTimestampMs + 1, ~std::uint64_t{0}}) {
    SCOPED_TRACE(ms);
    const sdk::Timestamp before = sdk::Timestamp::now();
    const sdk::Timestamp t = at(ms);
    EXPECT_LE(before, t);
    EXPECT_LE(t, sdk::Timestamp::now());
  }
}

// The hooks of one real coding session, mapped in order.
TEST(IngestHookMapping, RealSessionPayloads) {
  // The type names and the events are collected separately, so the order can be checked in one
  // ASSERT before any event is indexed.
  std::vector<std::string> kinds;
  std::vector<AgentEvent> events;
  std::string_view rest = test_fixtures::kSessionBasicJsonl;
  // Splits the fixture on '\n'. On the last line find returns npos, substr(0, npos) takes the
  // remainder, and rest becomes empty, which ends the loop.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Blank lines, such as one after a trailing newline, carry no hook and are skipped.
    if (line.empty()) continue;
    const Json payload = parse(line);
    // Hook and tool names come from the payload itself and default to "" when missing or not
    // strings. find_member gives null for an absent key.
    const std::string hook(sdk::read_string(payload["hook_event_name"]).value_or(""));
    const Json* tool = sdk::find_member(payload, "tool_name");
    const std::string tool_name(tool != nullptr ? sdk::read_string(*tool).value_or("") : "");
    // The agent id "root" is passed here, so every expected event below names "root".
    auto ev = hook_to_agent_event(hook, "root", tool_name, payload, kTs);
    ASSERT_TRUE(ev.has_value()) << hook;
    kinds.emplace_back(ev->type_name());
    events.push_back(std::move(*ev));
  }
  const std::vector<std::string> expected_kinds = {
      "started",        "message_sent",  "tool_call_start", "tool_call_end", "tool_call_start",
      "tool_call_end",  "tool_call_start", "tool_call_end", "tool_call_start", "tool_call_end",
      "tool_call_start", "tool_call_end", "tool_call_start", "output_delta",  "tool_call_end",
      "tool_call_start", "tool_call_end", "tool_call_start", "tool_call_end", "context_pressure",
      "output_delta",   "started",       "completed",       "output_delta",  "completed"};
  // This ASSERT guards the fixed indexes used below.
  ASSERT_EQ(kinds, expected_kinds);

  const sdk::Timestamp t = sdk::Timestamp::from_unix_millis(kTs);
  // The fixture's SessionStart has no prompt string, so the placeholder task appears.
  EXPECT_EQ(events[0], AgentEvent(AgentEvent::Started{"root", "(session started)", t}));
  EXPECT_EQ(events[1], AgentEvent(AgentEvent::MessageSent{
                           "user", {"root"}, sdk::MessageContent{sdk::MessageContent::Text{"fix the failing login test"}}, t}));
  EXPECT_EQ(events[2].get_if<AgentEvent::ToolCallStart>()->args,
            parse(R"({"file_path": "/home/dev/src/acme-web/src/auth/login.spec.ts"})"));
  EXPECT_EQ(events[3].get_if<AgentEvent::ToolCallEnd>()->result,
            (sdk::ToolResult{"File does not exist. Note: your current working directory is /home/dev/src/acme-web.",
                             true, 3, 0}));
  EXPECT_EQ(events[5].get_if<AgentEvent::ToolCallEnd>()->result,
            (sdk::ToolResult{"Searched: describe\\(\"login\"", false, 41, 0}));
  EXPECT_EQ(events[7].get_if<AgentEvent::ToolCallEnd>()->result,
            (sdk::ToolResult{"Read /home/dev/src/acme-web/src/auth/__tests__/login.test.ts", false, 7, 0}));
  EXPECT_EQ(events[11].get_if<AgentEvent::ToolCallEnd>()->result,
            (sdk::ToolResult{"Modified /home/dev/src/acme-web/src/auth/login.ts", false, 18, 0}));
  // The Notification's message becomes the delta text unchanged.
  EXPECT_EQ(events[13], AgentEvent(AgentEvent::OutputDelta{"root", "Claude needs your permission to use Bash", t}));
  EXPECT_EQ(events[14].get_if<AgentEvent::ToolCallEnd>()->result.duration_ms, 2893u);
  // Only the prefix of the failed Bash output is checked. Its duration_ms is still read even
  // though the call failed.
  EXPECT_TRUE(events[14].get_if<AgentEvent::ToolCallEnd>()->result.content.starts_with("Exit code 1\n"));
  EXPECT_EQ(events[18].get_if<AgentEvent::ToolCallEnd>()->result,
            (sdk::ToolResult{"Command: npm test -- src/auth/__tests__/login.test.ts", false, 2411, 0}));
  // The fixture's PreCompact carries no ratio, so the 0.85 default applies.
  EXPECT_EQ(events[19], AgentEvent(AgentEvent::ContextPressure{"root", 0.85, 0.05, t}));
  EXPECT_EQ(events[20], AgentEvent(AgentEvent::OutputDelta{"root", "[PostCompact] ", t}));
  EXPECT_EQ(events[22], AgentEvent(AgentEvent::Completed{"root", "Session completed", t}));
}

}  // namespace
}  // namespace zevra::server::ingest
