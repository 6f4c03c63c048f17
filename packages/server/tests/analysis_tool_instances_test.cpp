// Tool call records: pairing by agent, texts derived from results, cuts.

#include <gtest/gtest.h>

#include "analysis/tool_instances.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

Json records_of(std::vector<AgentEvent> events) { return build_tool_instances(events); }

TEST(ToolInstances, NoEndsGiveEmptyArray) {
  EXPECT_EQ(text_of(records_of({})), "[]");
  // Records come only from ToolCallEnd events, so a start that never ends yields nothing.
  EXPECT_EQ(text_of(records_of({tool_start("Read", Json::object()), started("t")})), "[]");
}

TEST(ToolInstances, PairsWithThePendingStartOfTheSameAgent) {
  const Json r = records_of({tool_start("Read", {{"file_path", "notes.txt"}}, "root", at(1)),
                             AgentEvent::ToolCallEnd{"root", "Read", {"line one\nline two", false, 7, 42}, at(2, 5000000)}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(text_of(r[0]),
            R"({"args_display":"Read notes.txt","duration_ms":7,"is_error":false,"result":"line one\nline two","result_full_len":17,"seq":2,"time":"2026-01-01T09:00:02.005+00:00","token_count":42,"tool":"Read"})");
}

TEST(ToolInstances, PairingRules) {
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
    std::vector<std::string> displays;
  };
  // Each agent holds at most one pending start. A matching end consumes it. An end for a different
  // tool discards it and derives its text from the result instead. So in the second case, the Read
  // end drops the Bash start and the Bash end then finds no start. A consumed start cannot pair
  // twice.
  const Case cases[] = {
      {"other tool discards the start",
       {tool_start("Read", {{"file_path", "notes.txt"}}), tool_end("Grep", "hit one\nhit two")},
       {"Grep: hit one"}},
      {"second start replaces the first",
       {tool_start("Read", {{"file_path", "a"}}), tool_start("Bash", {{"command", "ls"}}), tool_end("Read", "r1"),
        tool_end("Bash", "out")},
       {"Read: r1", "$ out"}},
      {"agents pair apart",
       {tool_start("Read", {{"file_path", "a"}}, "A"), tool_start("Bash", {{"command", "ls"}}, "B"),
        tool_end("Read", "x", false, 0, "A"), tool_end("Bash", "y", false, 0, "B")},
       {"Read a", "$ ls"}},
      {"taken start is gone",
       {tool_start("Bash", {{"command", "ls"}}), tool_end("Bash", "one"), tool_end("Bash", "")},
       {"$ ls", "Bash executed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = records_of(c.events);
    ASSERT_EQ(r.size(), c.displays.size());
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]["args_display"], c.displays[i]);
  }
}

TEST(ToolInstances, TextsDerivedFromResults) {
  const std::string l79(79, 'l'), l80(80, 'l'), l81(81, 'l'), l99(99, 'w'), l100(100, 'w');
  struct Row {
    const char* tool;
    std::string content;
    std::string text;
  };
  // Read, Glob and Grep show "Tool: first line", cut at 80 bytes with "...". Edit and Write show
  // the first line only when it is under 100 characters, and otherwise "Tool completed". A
  // trailing "\r" before "\n" is dropped. Bash and PowerShell show "$ first line", and an empty
  // first line gives "Bash executed". Cuts never split a character: "é" pushes the cut back to 79
  // bytes. Web tools always show "completed". Task keeps a first line under 80 characters. Names
  // are case-sensitive, so "read" takes the generic form.
  const Row rows[] = {
      {"Read", "", "Read: "},
      {"Glob", "a.rs\nb.rs", "Glob: a.rs"},
      {"Grep", l81 + "\nmore", "Grep: " + l80 + "..."},
      {"Grep", l80, "Grep: " + l80},
      {"Edit", l99 + "\nmore", l99},
      {"Write", l100 + "\nmore", "Write completed"},
      {"Write", l99 + "\r\nmore", l99},
      {"Edit", "", "Edit completed"},
      {"Bash", "", "Bash executed"},
      {"Bash", "\nsecond", "Bash executed"},
      {"Bash", "\r\nsecond", "Bash executed"},
      {"PowerShell", l80, "$ " + l80},
      {"Bash", l81, "$ " + l80 + "..."},
      {"Bash", std::string(79, 'b') + "é", "$ " + std::string(79, 'b') + "..."},
      {"WebFetch", "<html>", "WebFetch completed"},
      {"WebSearch", "", "WebSearch completed"},
      {"Task", l79 + "\n", "Task: " + l79},
      {"Task", l80, "Task completed"},
      {"Task", "", "Task completed"},
      {"Task", "first\r\nsecond", "Task: first"},
      {"Task", "only\r", "Task: only\r"},  // a carriage return without a line feed stays
      {"read", "x", "read: x"},
  };
  for (const Row& r : rows) EXPECT_EQ(extract_args_from_result(r.tool, r.content), r.text) << r.tool << " " << r.content;
}

TEST(ToolInstances, ResultCutAtThreeHundredBytes) {
  const std::string s300(300, 'a'), s301(301, 'a');
  // "€" is three bytes, so the content is 299 + 3 = 302 bytes and a cut at 300 would split the
  // character.
  const std::string split = std::string(299, 'b') + "€";  // 302 bytes, the character straddles byte 300
  const Json r = records_of({tool_end("X", s300), tool_end("X", s301), tool_end("X", split)});
  EXPECT_EQ(r[0]["result"], s300);
  // Past 300 bytes the result keeps 300 bytes plus a suffix that gives the full byte length, even
  // though the suffix calls it chars.
  EXPECT_EQ(r[1]["result"], s300 + "... [301 total chars]");
  EXPECT_EQ(r[1]["result_full_len"], 301);
  // The cut falls back to 299 bytes so the three-byte character is not split. The total still
  // reports all 302 bytes.
  EXPECT_EQ(r[2]["result"], std::string(299, 'b') + "... [302 total chars]");
}

}  // namespace
}  // namespace zevra::server::sessions
