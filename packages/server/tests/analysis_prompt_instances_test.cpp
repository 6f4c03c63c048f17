// Prompt records: prompts, windows, texts from the history.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analysis/prompt_instances.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

Json records_of(std::vector<AgentEvent> events, std::vector<std::string> history = {}) {
  return build_prompt_instances(events, history);
}

TEST(PromptInstances, NoPromptsGiveEmptyArray) {
  // None of these is a prompt: the agent's message, the empty user text and the user tool call.
  EXPECT_EQ(text_of(records_of({said("agent", "hi"), said("user", ""), said_tool_call("user")})), "[]");
}

TEST(PromptInstances, WindowUpToTheNextBoundary) {
  // The window covers events 3 to 8, ending at Completed, so the later Edit is not counted. Failed
  // does not end it. following_tokens is 1000 + 200 = 1200. The first response latency is the
  // duration of the first tool result in the window (Read, 120). seq 2 is the prompt's 1-based
  // event position.
  const Json r = records_of({started("t"), said("user", "hello", at(1, 500000000)), tool_end("Read", "x", false, 120),
                             said("assistant", "working"), failed("oops"), tool_end("Bash", "y", true, 40),
                             tokens(1000, 200), completed(), tool_end("Edit", "z", false, 9)});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(text_of(r[0]),
            R"({"estimated_input_tokens":2,"first_response_latency_ms":120,"following_tokens":1200,"following_tool_calls":2,"index":1,"seq":2,"text":"hello","text_len":5,"time":"2026-01-01T09:00:01.500+00:00","tools_after":[{"duration_ms":120,"is_error":false,"tool":"Read"},{"duration_ms":40,"is_error":true,"tool":"Bash"}]})");
}

TEST(PromptInstances, WindowEnds) {
  struct Case {
    const char* name;
    AgentEvent boundary;
    std::size_t tools_seen;
  };
  // Empty user text, a user tool call and Started each close the window before the Read, so it
  // sees no tools. Another sender's message and Failed leave the window open.
  const Case cases[] = {
      {"empty user text ends", said("user", ""), 0},
      {"user tool call ends", said_tool_call("user"), 0},
      {"started ends", started("again"), 0},
      {"other sender goes on", said("agent", "note"), 1},
      {"failed goes on", failed("x"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = records_of({said("user", "go"), c.boundary, tool_end("Read", "x", false, 5)});
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0]["following_tool_calls"], c.tools_seen);
    if (c.tools_seen == 0) {
      // With no tool result in the window, the latency is null, not zero.
      EXPECT_TRUE(r[0]["first_response_latency_ms"].is_null());
      EXPECT_EQ(text_of(r[0]["tools_after"]), "[]");
    }
  }
}

TEST(PromptInstances, LastEventPromptHasEmptyWindow) {
  // A prompt that is the final event still gets a record, with an empty window.
  const Json r = records_of({tool_end("Read", "x"), said("user", "last")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["seq"], 2);
  EXPECT_EQ(r[0]["following_tokens"], 0);
  EXPECT_TRUE(r[0]["first_response_latency_ms"].is_null());
}

TEST(PromptInstances, TextsPairWithTheHistory) {
  std::vector<AgentEvent> events;
  std::vector<std::string> history;
  for (int i = 1; i <= 60; ++i) events.push_back(said("user", fmt::format("event prompt {}", i)));
  for (int i = 11; i <= 60; ++i) history.push_back(fmt::format("history prompt {}", i));
  // Sixty prompts meet fifty history entries. History texts replace prompt texts by position from
  // the first prompt, and prompts past the end of the history keep their own text.
  const Json r = records_of(events, history);
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(r[0]["text"], "history prompt 11");
  EXPECT_EQ(r[0]["index"], 1);
  EXPECT_EQ(r[49]["text"], "history prompt 60");
  EXPECT_EQ(r[50]["text"], "event prompt 51");
  EXPECT_EQ(r[59]["text"], "event prompt 60");
  // text_len counts the text actually used: "event prompt 60" has 15 characters.
  EXPECT_EQ(r[59]["text_len"], 15);
  EXPECT_EQ(r[59]["index"], 60);

  const Json own = records_of({said("user", "hello")});
  EXPECT_EQ(own[0]["text"], "hello");
}

}  // namespace
}  // namespace zevra::server::sessions
