// The hook trace: names recorded or derived, group order, entries per kind.

#include <gtest/gtest.h>

#include "analysis/hook_trace.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

// With no names, build_hook_trace derives each event's hook from its kind.
Json trace_of(std::vector<AgentEvent> events, std::vector<std::string> names = {}) {
  return build_hook_trace(events, names);
}

// Each group is an object with a "hook" key. The list keeps the trace's own group order, so
// comparing it checks ordering as well as membership.
std::vector<std::string> hooks_of(const Json& trace) {
  std::vector<std::string> out;
  for (const Json& g : trace) out.push_back(g["hook"].get<std::string>());
  return out;
}

TEST(HookTrace, NoEventsGiveEmptyArray) { EXPECT_EQ(text_of(trace_of({})), "[]"); }

TEST(HookTrace, DerivedNamesInFixedOrderThenOthers) {
  // One event of each kind, deliberately out of order. TokenUsage lands in "Transcript",
  // OutputDelta in "Notification" even though its text starts with "[Stop]", and ThinkingStart in
  // "Other".
  const Json trace = trace_of({thinking(), completed(), tool_end("Bash", "x", true), tool_end("Read", "y"),
                               AgentEvent::Forked{"root", "c", "t", at(0)}, tool_start("Read", Json::object()),
                               said_tool_call("user"), pressure(0.5), tokens(1, 2), output("[Stop]"),
                               failed("e"), started("t")});
  // The group order is fixed by hook name, not by the order in which events arrive.
  EXPECT_EQ(hooks_of(trace),
            (std::vector<std::string>{"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                      "PostToolUseFailure", "PreCompact", "Notification", "SubagentStart",
                                      "Transcript", "SessionEnd", "StopFailure", "Other"}));
  // "Other" holds only the thinking event, so its count is 1.
  EXPECT_EQ(trace.back()["description"], "Hook event");
  EXPECT_EQ(trace.back()["count"], 1);
  EXPECT_EQ(trace[0]["description"], "Session begins — first contact from agent");
  // The error flag, not the position, picks the group of a finished call.
  EXPECT_EQ(trace[3]["events"][0]["tool"], "Read");
  EXPECT_EQ(trace[3]["events"][0]["is_error"], false);
  EXPECT_EQ(trace[4]["events"][0]["tool"], "Bash");
  EXPECT_EQ(trace[4]["events"][0]["is_error"], true);
}

TEST(HookTrace, RecordedNamesWhenThereAreEnough) {
  // Names pair with events by position: event 1 is "SessionStart", event 2 is "PostCompact", and
  // event 3 is "Setup".
  const Json trace = trace_of({started("t"), started("u"), tokens(1, 1)}, {"SessionStart", "PostCompact", "Setup"});
  ASSERT_EQ(hooks_of(trace), (std::vector<std::string>{"SessionStart", "PostCompact", "Setup"}));
  // The description depends on the name. "PostCompact" gets "Other event", while a name outside
  // the known set, such as "Setup", gets the generic "Hook event".
  EXPECT_EQ(trace[1]["description"], "Other event");
  EXPECT_EQ(trace[2]["description"], "Hook event");
  // Entries follow the event's kind, whatever the name.
  EXPECT_EQ(text_of(trace[1]["events"][0]), R"({"detail":"u","seq":2,"time":"2026-01-01T09:00:00+00:00"})");
  EXPECT_EQ(text_of(trace[2]["events"][0]), R"({"input":1,"model":"claude-sonnet","output":1,"seq":3,"time":"2026-01-01T09:00:00+00:00"})");
}

TEST(HookTrace, TooFewRecordedNamesAreIgnored) {
  // Two names for three events is too few, so the names are dropped and every hook is derived from
  // the event kind.
  const Json trace = trace_of({started("t"), tool_start("Read", Json::object()), completed()}, {"Setup", "Setup"});
  EXPECT_EQ(hooks_of(trace), (std::vector<std::string>{"SessionStart", "PreToolUse", "SessionEnd"}));
}

TEST(HookTrace, EmptyRecordedNameFormsItsOwnGroup) {
  // Three names for two events is enough; the spare "extra" goes unused. The empty name is kept as
  // a real group and placed after the known name.
  const Json trace = trace_of({started("t"), started("u")}, {"", "SessionStart", "extra"});
  EXPECT_EQ(hooks_of(trace), (std::vector<std::string>{"SessionStart", ""}));
  EXPECT_EQ(trace[1]["description"], "Hook event");
}

TEST(HookTrace, EntriesAndPreviews) {
  // The inputs straddle the preview limits: results of 201 and 200 bytes, and a 199-byte text
  // followed by a two-byte "é", giving 201 bytes.
  const Json trace = trace_of({tool_end("Bash", std::string(201, 'r'), false, 12), tool_end("Bash", std::string(200, 'r')),
                               said_tool_call("user"), said("user", std::string(199, 'x') + "é"), output("[Stop] x"),
                               tool_start("Bash", {{"command", "ls"}}), AgentEvent::Forked{"root", "c1", "sub", at(0)},
                               pressure(0.857)});
  // PreToolUse, PostToolUse, UserPromptSubmit... find by hook.
  auto group = [&](std::string_view hook) -> const Json& {
    for (const Json& g : trace)
      if (g["hook"] == hook) return g;
    throw std::runtime_error("no group");
  };
  const Json& post = group("PostToolUse");
  EXPECT_EQ(post["count"], 2);
  // Previews stop at 200 bytes and gain "...". A result of exactly 200 bytes is kept whole with no
  // suffix.
  EXPECT_EQ(post["events"][0]["result_preview"], std::string(200, 'r') + "...");
  EXPECT_EQ(post["events"][0]["duration_ms"], 12);
  EXPECT_EQ(post["events"][0]["is_error"], false);
  EXPECT_EQ(post["events"][1]["result_preview"], std::string(200, 'r'));
  const Json& prompts = group("UserPromptSubmit");
  // A tool-call message gives an entry with empty text, not a missing field.
  EXPECT_EQ(text_of(prompts["events"][0]), R"({"from":"user","seq":3,"text":"","time":"2026-01-01T09:00:00+00:00"})");
  // Cutting at 200 bytes would split "é", so the cut falls back to 199 bytes before "..." is
  // added.
  EXPECT_EQ(prompts["events"][1]["text"], std::string(199, 'x') + "...");
  const Json& note = group("Notification");
  EXPECT_EQ(text_of(note["events"][0]),
            R"({"detail":"OutputDelta { agent_id: \"root\", text: \"[Stop] x\", timestamp: 2026-01-01T09:00:00Z }","seq":5})");
  EXPECT_EQ(group("PreToolUse")["events"][0]["args_display"], "$ ls");
  EXPECT_EQ(text_of(group("SubagentStart")["events"][0]),
            R"({"child":"c1","seq":7,"task":"sub","time":"2026-01-01T09:00:00+00:00"})");
  // A ratio of 0.857 becomes 85, not 86: the percentage is truncated, not rounded.
  EXPECT_EQ(group("PreCompact")["events"][0]["pressure_pct"], 85);
}

}  // namespace
}  // namespace zevra::server::sessions
