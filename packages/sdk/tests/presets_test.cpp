/*
 * Checks the fixed table of presets and the observer, detector and strategy name lists that each
 * preset returns. One test pins kAllPresets to enumeration order and to each preset's name. The
 * others check shape rules over all presets and exact facts about a few of them, so an edit to any
 * list must keep these counts, orderings and shared lists.
 */
#include "zevra/sdk/presets.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zevra::sdk {
namespace {

TEST(Presets, NamesInOrder) {
  const char* expected[] = {"solo", "langgraph", "crewai", "autogen", "langchain", "openai-swarm", "semantic-kernel",
                            "haystack", "dspy", "llamaindex", "taskweaver", "agno", "atomic-agents", "bee-agent",
                            "pydantic-ai", "claude-code", "aider", "cline", "continue", "vercel-ai", "copilot",
                            "cursor", "windsurf", "devin", "amazon-q", "replit-agent", "pearai", "bolt-new", "lovable",
                            "v0", "custom"};
  ASSERT_EQ(kAllPresets.size(), std::size(expected));
  for (std::size_t i = 0; i < kAllPresets.size(); ++i) {
    // kAllPresets[i] must have underlying value i, so the array lists the enumerators in value
    // order from 0 without gaps.
    EXPECT_EQ(static_cast<std::size_t>(kAllPresets[i]), i);
    EXPECT_EQ(name_of(kAllPresets[i]), expected[i]);
  }
}

// For every preset, each list holds at most eight distinct names: at least three observers and at
// least two detectors and strategies. Observers start with token then latency. Nudge is always a
// strategy and comes first except in two presets. Pause is missing only from two presets, and
// circuit_break appears in none.
TEST(Presets, ListShapes) {
  for (auto p : kAllPresets) {
    auto o = observers(p), d = detectors(p), s = strategies(p);
    SCOPED_TRACE(std::string(name_of(p)));
    EXPECT_GE(o.size(), 3u);
    EXPECT_LE(o.size(), 8u);
    EXPECT_GE(d.size(), 2u);
    EXPECT_LE(d.size(), 8u);
    EXPECT_GE(s.size(), 2u);
    EXPECT_LE(s.size(), 8u);
    for (const auto* list : {&o, &d, &s}) {
      EXPECT_EQ(std::set<std::string_view>(list->begin(), list->end()).size(), list->size()) << "repeated name";
    }
    // This ASSERT stops the test before o[0] and o[1] are read, even when the size EXPECT above
    // has already failed.
    ASSERT_GE(o.size(), 2u);
    EXPECT_EQ(o[0], "token");
    EXPECT_EQ(o[1], "latency");
    EXPECT_NE(std::find(s.begin(), s.end(), "nudge"), s.end());
    std::string_view first = p == Preset::Langgraph ? "reroute" : p == Preset::Crewai ? "diversify" : "nudge";
    EXPECT_EQ(s[0], first);
    bool has_pause = std::find(s.begin(), s.end(), "pause") != s.end();
    EXPECT_EQ(has_pause, p != Preset::Haystack && p != Preset::Dspy);
    EXPECT_EQ(std::find(s.begin(), s.end(), "circuit_break"), s.end());
  }
}

TEST(Presets, ExtremesAndSpecialMembers) {
  struct Case {
    Preset p;
    std::size_t o, d, s;
  };
  // These four cases fix the exact observer, detector and strategy counts, including the smallest
  // lists (3, 2, 2) and the largest detector and strategy lists (8 each).
  for (auto c : {Case{Preset::Pearai, 3, 2, 2}, Case{Preset::Solo, 8, 7, 5}, Case{Preset::ClaudeCode, 7, 8, 8},
                 Case{Preset::Custom, 5, 3, 3}}) {
    EXPECT_EQ(observers(c.p).size(), c.o) << name_of(c.p);
    EXPECT_EQ(detectors(c.p).size(), c.d) << name_of(c.p);
    EXPECT_EQ(strategies(c.p).size(), c.s) << name_of(c.p);
  }
  std::set<std::string_view> all_obs, all_det;
  std::vector<std::string> fork_users, exhaustion_users;
  for (auto p : kAllPresets) {
    for (auto n : observers(p)) all_obs.insert(n);
    for (auto n : detectors(p)) all_det.insert(n);
    auto s = strategies(p);
    auto d = detectors(p);
    if (std::find(s.begin(), s.end(), "fork") != s.end()) fork_users.emplace_back(name_of(p));
    if (std::find(d.begin(), d.end(), "resource_exhaustion") != d.end()) exhaustion_users.emplace_back(name_of(p));
  }
  // Across all presets there are 12 distinct observer names and 16 detector names, and fork and
  // resource_exhaustion each belong to exactly one preset.
  EXPECT_EQ(all_obs.size(), 12u);
  EXPECT_EQ(all_det.size(), 16u);
  EXPECT_EQ(fork_users, std::vector<std::string>{"crewai"});
  EXPECT_EQ(exhaustion_users, std::vector<std::string>{"taskweaver"});

  // These three presets must return exactly the same three lists as one shared reference preset.
  for (auto p : {Preset::ReplitAgent, Preset::BoltNew, Preset::Lovable}) {
    EXPECT_EQ(observers(p), observers(Preset::VercelAi));
    EXPECT_EQ(detectors(p), detectors(Preset::VercelAi));
    EXPECT_EQ(strategies(p), strategies(Preset::VercelAi));
  }
  auto agno = strategies(Preset::Agno);
  // In this preset's strategies, compact must come before diversify; if compact were missing,
  // find() would return end() and the comparison would fail.
  EXPECT_LT(std::find(agno.begin(), agno.end(), "compact"), std::find(agno.begin(), agno.end(), "diversify"));
}

}  // namespace
}  // namespace zevra::sdk
