/*
 * Tests the stale-context detector, built with a read limit and a pressure threshold. It counts
 * reads of each exact "file_path" across detect calls on the same const detector and reports every
 * read whose running count reaches the limit. Separately, a numeric "context_pressure" strictly
 * above the threshold yields an issue of its own. Issues follow observation order, and concurrent
 * calls must not lose counts.
 */
#include "zevra/detectors/stale_context_detector.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using sdk::Severity;
using testing::list;
using testing::repeat;

TEST(StaleContextDetector, ThirdReadInOneListReports) {
  const StaleContextDetector detector(3, 0.85);
  // repeat gives three copies of the same read; only the third brings the count to 3, so one issue
  // results.
  const auto issues = detector.detect("a", repeat(R"({"file_path":"a.rs"})", 3));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description, "File 'a.rs' read 3 times — context may be stale");
  EXPECT_EQ(issues[0].evidence, "File read 3 times");
  EXPECT_EQ(issues[0].severity, Severity::Warning);
  // Confidence is 1.0 when the count equals the limit.
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"compact", "nudge"}));
  // A file issue's payload holds the path, a pressure of 0.0 and the count.
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::StaleContext{"a.rs", 0.0, 3}));
}

TEST(StaleContextDetector, CountsCarryOverCallsAndEveryLaterReadReports) {
  const StaleContextDetector detector(3, 0.85);
  const auto one = list({R"({"file_path":"a.rs"})"});
  // count after each call -> expected severity (none below 3; Error from 6 = 2 x 3)
  const std::pair<std::uint32_t, const char*> steps[] = {{1, nullptr},   {2, nullptr},   {3, "Warning"},
                                                         {4, "Warning"}, {5, "Warning"}, {6, "Error"}};
  for (const auto& [count, severity] : steps) {
    SCOPED_TRACE(count);
    // Each call adds one read to the count kept from earlier calls on this detector, so reads 1
    // and 2 give nothing and every read from the third on reports.
    const auto issues = detector.detect("a", one);
    if (!severity) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(sdk::name_of(issues[0].severity), severity);
    // The evidence shows the running count, not the reads of this call.
    EXPECT_EQ(issues[0].evidence, "File read " + std::to_string(count) + " times");
  }
}

TEST(StaleContextDetector, PathsCountSeparatelyAndExactly) {
  const StaleContextDetector detector(3, 0.85);
  // Paths count as exact strings: "./a.rs" and "A.rs" are separate, and a numeric file_path or a
  // "path" key is ignored, so "a.rs" reaches 3 only at the last observation.
  const auto issues = detector.detect(
      "a", list({R"({"file_path":"a.rs"})", R"({"file_path":"./a.rs"})", R"({"file_path":"A.rs"})",
                 R"({"file_path":"a.rs"})", R"({"file_path":1})", R"({"path":"a.rs"})", R"({"file_path":"a.rs"})"}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description, "File 'a.rs' read 3 times — context may be stale");
}

// The expected pressure issue; reported false leaves the rest as placeholders, and pressure is the
// value expected in the payload.
struct PressureCase {
  const char* observation;
  bool reported;
  Severity severity;
  double confidence;
  const char* description;
  const char* evidence;
  double pressure;
};

TEST(StaleContextDetector, PressureStrictlyAboveThreshold) {
  // With threshold 0.85 the threshold value itself is skipped; up to 0.95 is a Warning and above
  // it an Error. Confidence equals the pressure capped at 1, and the texts show the pressure times
  // 100, rounded, so 0.875 gives 87.5 and then 88, and 1.125 gives 112. String and boolean values
  // are ignored.
  const PressureCase cases[] = {
      {R"({"context_pressure":0.85})", false, Severity::Info, 0, "", "", 0},
      {R"({"context_pressure":0.5})", false, Severity::Info, 0, "", "", 0},
      {R"({"context_pressure":0.9})", true, Severity::Warning, 0.9, "Context pressure at 90% — compaction needed",
       "Context pressure: 90%", 0.9},
      {R"({"context_pressure":0.95})", true, Severity::Warning, 0.95, "Context pressure at 95% — compaction needed",
       "Context pressure: 95%", 0.95},
      {R"({"context_pressure":0.96})", true, Severity::Error, 0.96, "Context pressure at 96% — compaction needed",
       "Context pressure: 96%", 0.96},
      // An integer is a number too; confidence is capped at 1.
      {R"({"context_pressure":1})", true, Severity::Error, 1.0, "Context pressure at 100% — compaction needed",
       "Context pressure: 100%", 1.0},
      {R"({"context_pressure":1.5})", true, Severity::Error, 1.0, "Context pressure at 150% — compaction needed",
       "Context pressure: 150%", 1.5},
      // Exact halves of the percentage round to the even neighbour.
      {R"({"context_pressure":0.875})", true, Severity::Warning, 0.875, "Context pressure at 88% — compaction needed",
       "Context pressure: 88%", 0.875},
      {R"({"context_pressure":1.125})", true, Severity::Error, 1.0, "Context pressure at 112% — compaction needed",
       "Context pressure: 112%", 1.125},
      {R"({"context_pressure":"0.99"})", false, Severity::Info, 0, "", "", 0},
      {R"({"context_pressure":true})", false, Severity::Info, 0, "", "", 0},
  };
  const StaleContextDetector detector(3, 0.85);
  for (const PressureCase& c : cases) {
    SCOPED_TRACE(c.observation);
    const auto issues = detector.detect("a", list({c.observation}));
    if (!c.reported) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, c.severity);
    EXPECT_DOUBLE_EQ(issues[0].confidence, c.confidence);
    EXPECT_EQ(issues[0].description, c.description);
    EXPECT_EQ(issues[0].evidence, c.evidence);
    // Pressure issues suggest only compact, unlike file issues.
    EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"compact"}));
    // The path "n/a" and a count of 0 mark a pressure issue; the payload keeps the raw pressure,
    // such as 1.5, while the confidence is capped.
    EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::StaleContext{"n/a", c.pressure, 0}));
  }
}

TEST(StaleContextDetector, ObservationWithBothKeysGivesFileIssueFirst) {
  // Limit 1 makes the first read of a path report.
  const StaleContextDetector detector(1, 0.85);
  const auto issues = detector.detect("a", list({R"({"file_path":"x.py","context_pressure":0.9})"}));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].category.get_if<IssueCategory::StaleContext>()->path, "x.py");
  EXPECT_EQ(issues[1].category.get_if<IssueCategory::StaleContext>()->path, "n/a");
}

TEST(StaleContextDetector, IssuesComeInObservationOrder) {
  const StaleContextDetector detector(1, 0.85);
  const auto issues = detector.detect(
      "a", list({R"({"context_pressure":0.99})", R"({"file_path":"b"})", R"({"context_pressure":0.9})",
                 R"({"file_path":"a"})"}));
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].evidence, "Context pressure: 99%");
  EXPECT_EQ(issues[1].description, "File 'b' read 1 times — context may be stale");
  EXPECT_EQ(issues[2].evidence, "Context pressure: 90%");
  EXPECT_EQ(issues[3].description, "File 'a' read 1 times — context may be stale");
}

TEST(StaleContextDetector, ConcurrentCallsLoseNoRead) {
  // Four threads each make 200 reads of one path on the shared detector, 800 in all, below the
  // limit of 1000, so none report.
  const StaleContextDetector detector(1000, 0.85);
  const auto one = list({R"({"file_path":"shared.rs"})"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) (void)detector.detect("a", one);
    });
  for (auto& th : threads) th.join();
  const auto issues = detector.detect("a", one);  // the 801st read
  ASSERT_EQ(issues.size(), 0u);
  // 199 more reads bring the count to exactly 1000 on the last of them, which alone reports; any
  // read lost between threads would leave the count short and give no issue.
  const auto more = detector.detect("a", repeat(R"({"file_path":"shared.rs"})", 199));
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].evidence, "File read 1000 times");
}

}  // namespace
}  // namespace zevra::detectors
