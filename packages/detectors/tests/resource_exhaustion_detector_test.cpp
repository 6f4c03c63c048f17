/*
 * Tests the resource-exhaustion detector, whose two constructor limits apply to "disk" and to
 * every other resource name respectively. Each observation with a string "resource" and a numeric
 * "usage_pct" strictly above its limit yields one issue, in observation order. The usage appears
 * in the texts rounded to a whole percent.
 */
#include "zevra/detectors/resource_exhaustion_detector.hpp"

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using sdk::Severity;
using testing::list;

// The expected issue for one observation; a null description means none, and the severity and
// confidence are then placeholders.
struct Case {
  const char* observation;
  const char* description;  // nullptr: no issue
  const char* evidence;
  Severity severity;
  double confidence;
};

TEST(ResourceExhaustionDetector, LimitsSeverityAndTexts) {
  // With limits 80 and 90, disk 80 and memory 90 sit on their limits and are skipped, "Disk" is
  // not disk and so falls under 90, and usage above 95 is an Error whichever limit applied.
  const Case cases[] = {
      {R"({"resource":"disk","usage_pct":85})", "disk usage at 85%", "disk: 85%", Severity::Warning, 1.0},
      {R"({"resource":"disk","usage_pct":80})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"disk","usage_pct":80.5})", "disk usage at 80%", "disk: 80%", Severity::Warning, 1.0},
      {R"({"resource":"memory","usage_pct":85})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"memory","usage_pct":90})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"Disk","usage_pct":85})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"memory","usage_pct":96})", "memory usage at 96%", "memory: 96%", Severity::Error, 1.0},
      {R"({"resource":"memory","usage_pct":95})", "memory usage at 95%", "memory: 95%", Severity::Warning, 1.0},
      // Exact halves round to the even neighbour.
      {R"({"resource":"network","usage_pct":92.5})", "network usage at 92%", "network: 92%", Severity::Warning, 1.0},
      {R"({"resource":"network","usage_pct":93.5})", "network usage at 94%", "network: 94%", Severity::Warning, 1.0},
      {R"({"resource":"disk","usage_pct":100.5})", "disk usage at 100%", "disk: 100%", Severity::Error, 1.0},
      {R"({"resource":7,"usage_pct":99})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"disk","usage_pct":"99"})", nullptr, nullptr, Severity::Info, 0},
      {R"({"resource":"disk"})", nullptr, nullptr, Severity::Info, 0},
      {R"({"usage_pct":99})", nullptr, nullptr, Severity::Info, 0},
  };
  const ResourceExhaustionDetector detector(80.0, 90.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.observation);
    // list turns each JSON text into one observation.
    const auto issues = detector.detect("a", list({c.observation}));
    if (!c.description) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].description, c.description);
    EXPECT_EQ(issues[0].evidence, c.evidence);
    EXPECT_EQ(issues[0].severity, c.severity);
    EXPECT_DOUBLE_EQ(issues[0].confidence, c.confidence);
    // Both severities suggest compact then pause.
    EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"compact", "pause"}));
  }
}

TEST(ResourceExhaustionDetector, OtherLimitsAndObservationOrder) {
  const ResourceExhaustionDetector detector(40.0, 50.0);
  const auto issues = detector.detect(
      "a", list({R"({"resource":"gpu","usage_pct":60})", R"({"resource":"disk","usage_pct":30})",
                 R"({"resource":"disk","usage_pct":45})", R"({"resource":"gpu","usage_pct":97})"}));
  // Disk 30 is below the limit of 40 and gives nothing; the other three keep their input order.
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].description, "gpu usage at 60%");
  EXPECT_EQ(issues[1].description, "disk usage at 45%");
  EXPECT_EQ(issues[2].description, "gpu usage at 97%");
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  // The payload holds the resource name and the unrounded usage.
  EXPECT_EQ(issues[1].category, IssueCategory(IssueCategory::ResourceExhaustion{"disk", 45.0}));
  EXPECT_EQ(issues[2].severity, Severity::Error);

  // A limit of zero for non-disk names reports any positive usage; the confidence, usage over
  // limit, would be infinite and is capped at 1.
  const ResourceExhaustionDetector lenient(80.0, 0.0);
  const auto low = lenient.detect("a", list({R"({"resource":"cpu","usage_pct":0.5})"}));
  ASSERT_EQ(low.size(), 1u);
  EXPECT_DOUBLE_EQ(low[0].confidence, 1.0);  // 0.5 / 0.0 is capped
  // A limit of 200 leaves 150 unreported, so the Error band above 95 applies only once the limit
  // is passed.
  const ResourceExhaustionDetector high(80.0, 200.0);
  EXPECT_TRUE(high.detect("a", list({R"({"resource":"cpu","usage_pct":150})"})).empty());
}

}  // namespace
}  // namespace zevra::detectors
