#include "zevra/detectors/loop_detector.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using sdk::Severity;
using testing::list;
using testing::repeat;

struct CountCase {
  std::size_t calls;
  bool reported;
  Severity severity;
  const char* description;
  const char* evidence;
};

TEST(LoopDetector, ThresholdAndSeverityByCallCount) {
  const CountCase cases[] = {
      {3, false, Severity::Info, "", ""},
      {4, true, Severity::Warning, "Agent called 'Read' 4 times in 10 turns — possible loop",
       "Tool 'Read' called 4 times, threshold=4"},
      {7, true, Severity::Warning, "Agent called 'Read' 7 times in 10 turns — possible loop",
       "Tool 'Read' called 7 times, threshold=4"},
      {8, true, Severity::Error, "Agent called 'Read' 8 times in 10 turns — possible loop",
       "Tool 'Read' called 8 times, threshold=4"},
      // The whole list counts, not just the last `window` observations.
      {25, true, Severity::Error, "Agent called 'Read' 25 times in 10 turns — possible loop",
       "Tool 'Read' called 25 times, threshold=4"},
  };
  const LoopDetector detector(4, 10);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.calls);
    const auto issues = detector.detect("a", repeat(R"({"tool_name":"Read"})", c.calls));
    if (!c.reported) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    const auto& issue = issues[0];
    EXPECT_EQ(issue.severity, c.severity);
    EXPECT_DOUBLE_EQ(issue.confidence, 1.0);
    EXPECT_EQ(issue.description, c.description);
    EXPECT_EQ(issue.evidence, c.evidence);
    EXPECT_EQ(issue.suggested_strategies, testing::strategies({"nudge", "interject", "replace"}));
    const auto count = static_cast<std::uint32_t>(c.calls);
    EXPECT_EQ(issue.category, IssueCategory(IssueCategory::Loop{"Read", count, count}));
  }
}

TEST(LoopDetector, CountsOnlyStringToolNamesPerName) {
  const LoopDetector detector(4, 10);
  auto observations = repeat(R"({"tool_name":"Read"})", 3);
  for (const char* other : {R"({"tool_name":7})", R"({"tool_name":null})", R"({"tool_name":["Read"]})",
                            R"({"tool":"Read"})", R"("Read")", R"({"tool_name":"read"})"})
    observations.push_back(testing::obs(other));
  EXPECT_TRUE(detector.detect("a", observations).empty());
}

TEST(LoopDetector, SeveralToolsOverTheThresholdGiveOneIssueEach) {
  const LoopDetector detector(4, 10);
  auto observations = repeat(R"({"tool_name":"Read"})", 5);
  const auto bash = repeat(R"({"tool_name":"Bash"})", 9);
  const auto edit = repeat(R"({"tool_name":"Edit"})", 2);
  observations.insert(observations.begin() + 2, bash.begin(), bash.end());
  observations.insert(observations.end(), edit.begin(), edit.end());
  auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 2u);
  std::sort(issues.begin(), issues.end(), [](const auto& x, const auto& y) { return x.description < y.description; });
  EXPECT_EQ(issues[0].evidence, "Tool 'Bash' called 9 times, threshold=4");
  EXPECT_EQ(issues[0].severity, Severity::Error);
  EXPECT_EQ(issues[1].evidence, "Tool 'Read' called 5 times, threshold=4");
  EXPECT_EQ(issues[1].severity, Severity::Warning);
  EXPECT_NE(issues[0].id, issues[1].id);
}

TEST(LoopDetector, OtherConstantsAppearInTexts) {
  const LoopDetector detector(2, 3);
  const auto issues = detector.detect("a", repeat(R"({"tool_name":"Grep"})", 3));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description, "Agent called 'Grep' 3 times in 3 turns — possible loop");
  EXPECT_EQ(issues[0].evidence, "Tool 'Grep' called 3 times, threshold=2");
  EXPECT_EQ(issues[0].severity, Severity::Warning);  // 3 < 2 x 2
}

TEST(LoopDetector, KeepsNothingBetweenCalls) {
  const LoopDetector detector(4, 10);
  const auto three = repeat(R"({"tool_name":"Read"})", 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(detector.detect("a", three).empty());
}

}  // namespace
}  // namespace zevra::detectors
