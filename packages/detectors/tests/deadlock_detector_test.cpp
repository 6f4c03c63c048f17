#include "zevra/detectors/deadlock_detector.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using testing::list;

std::string wait(const char* a, const char* b, const char* secs) {
  return std::string(R"({"waiting_agent":")") + a + R"(","waiting_for":")" + b + R"(","wait_duration_secs":)" +
         secs + "}";
}

std::vector<std::string> descriptions(const std::vector<sdk::DetectedIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.description);
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  const char* label;
  std::vector<std::string> observations;
  std::vector<std::string> expected;  // sorted descriptions
};

TEST(DeadlockDetector, MutualWaitsAgainstTheTimeout) {
  const Case cases[] = {
      {"only the waiting side is held to the limit", {wait("A", "B", "60"), wait("B", "A", "10")},
       {"Deadlock: A↔B (60s)"}},
      {"both sides at the limit", {wait("A", "B", "60"), wait("B", "A", "60")},
       {"Deadlock: A↔B (60s)", "Deadlock: B↔A (60s)"}},
      {"below the limit", {wait("A", "B", "59"), wait("B", "A", "59")}, {}},
      {"a chain is no deadlock", {wait("A", "B", "600"), wait("B", "C", "600")}, {}},
      {"a three-agent circle is not recognised", {wait("A", "B", "600"), wait("B", "C", "600"), wait("C", "A", "600")},
       {}},
      {"floating wait is ignored", {wait("A", "B", "60.0"), wait("B", "A", "10")}, {}},
      {"negative wait is ignored", {wait("A", "B", "-60"), wait("B", "A", "10")}, {}},
      {"string wait is ignored", {wait("A", "B", "\"60\""), wait("B", "A", "10")}, {}},
      {"a later observation replaces the earlier entry", {wait("A", "B", "60"), wait("B", "A", "10"), wait("A", "C", "60")},
       {}},
      {"the replacing entry can create the cycle", {wait("A", "C", "60"), wait("B", "A", "10"), wait("A", "B", "70")},
       {"Deadlock: A↔B (70s)"}},
      {"ids match byte for byte", {wait("A", "B", "60"), wait("B", "a", "60")}, {}},
  };
  const DeadlockDetector detector(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<sdk::Json> observations;
    for (const auto& text : c.observations) observations.push_back(testing::obs(text));
    EXPECT_EQ(descriptions(detector.detect("x", observations)), c.expected);
  }
}

TEST(DeadlockDetector, IssueFields) {
  const DeadlockDetector detector(60);
  const auto issues =
      detector.detect("x", list({wait("worker", "planner", "75"), wait("planner", "worker", "5"), R"({"waiting_agent":"z"})"}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description, "Deadlock: worker↔planner (75s)");
  EXPECT_EQ(issues[0].evidence, "Circular wait 75s");
  EXPECT_EQ(issues[0].severity, sdk::Severity::Error);
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"reroute"}));
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::Deadlock{{"worker", "planner"}, 75}));
}

TEST(DeadlockDetector, HugeWaitIsPrintedExactly) {
  const DeadlockDetector detector(60);
  const auto issues = detector.detect("x", list({wait("A", "B", "18446744073709551615"), wait("B", "A", "1")}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].evidence, "Circular wait 18446744073709551615s");
}

}  // namespace
}  // namespace zevra::detectors
