// The detector report: category groups, severity rank, mean confidence.

#include <gtest/gtest.h>

#include "analysis/detector_report.hpp"
#include "analysis_fixtures.hpp"

namespace zevra::server::sessions {
namespace {

using namespace zevra::server::testing;

// A null severity or confidence leaves that key out altogether, so the cases below can test items
// that lack it.
Json detection(std::string category, Json severity, Json confidence) {
  Json d = {{"category", std::move(category)}, {"description", "d"}};
  if (!severity.is_null()) d["severity"] = std::move(severity);
  if (!confidence.is_null()) d["confidence"] = std::move(confidence);
  return d;
}

Json report_of(std::vector<Json> detections, std::vector<Json> interventions = {}, std::vector<Json> strategies = {}) {
  return build_detector_report(detections, interventions, strategies);
}

TEST(DetectorReport, EmptyLists) {
  EXPECT_EQ(text_of(report_of({})),
            R"({"by_category":[],"interventions":[],"strategies":[],"total_detections":0,"total_interventions":0,"total_strategies":0})");
}

TEST(DetectorReport, OneGroupPerCategory) {
  // Two "loop" items make one group: its severity is the higher-ranked Error over Warning, and its
  // confidence is the mean (0.6 + 0.9) / 2 = 0.75.
  const std::vector<Json> ds = {detection("loop", "Warning", 0.6), detection("loop", "Error", 0.9)};
  const Json interventions = Json::array({Json{{"strategy", "nudge"}, {"action", "a"}}});
  const Json r = build_detector_report(ds, std::vector<Json>(interventions.begin(), interventions.end()), {});
  ASSERT_EQ(r["by_category"].size(), 1u);
  const Json& g = r["by_category"][0];
  EXPECT_EQ(g["severity"], "Error");
  EXPECT_EQ(g["count"], 2);
  EXPECT_EQ(text_of(g["avg_confidence"]), "0.75");
  EXPECT_EQ(g["instances"][0], ds[0]);
  EXPECT_EQ(g["instances"][1], ds[1]);
  EXPECT_EQ(r["interventions"], interventions);
  EXPECT_EQ(r["total_interventions"], 1);
}

TEST(DetectorReport, SeverityByRank) {
  struct Case {
    std::vector<Json> severities;
    const char* severity;
  };
  // The highest rank wins whatever the order. A text containing "Error" ranks as Error. Matching
  // is case sensitive, so "critical" falls to Info. A null or a number ranks as Info and never
  // outranks a real severity.
  const Case cases[] = {
      {{"Warning", "Critical", "Warning"}, "Critical"},
      {{"Critical", "Warning"}, "Critical"},
      {{"SomeErrors"}, "Error"},
      {{"critical"}, "Info"},
      {{nullptr}, "Info"},
      {{5, "Warning"}, "Warning"},
      {{"Info"}, "Info"},
  };
  for (const Case& c : cases) {
    std::vector<Json> ds;
    for (const Json& s : c.severities) ds.push_back(detection("x", s, nullptr));
    EXPECT_EQ(report_of(ds)["by_category"][0]["severity"], c.severity) << text_of(Json(c.severities));
  }
  // Items naming their severity under another key ("priority") count as no severity.
  EXPECT_EQ(report_of({Json{{"category", "x"}, {"priority", "Critical"}}})["by_category"][0]["severity"], "Info");
}

TEST(DetectorReport, UngroupedItemsStillCountAndConfidenceMeans) {
  // All five items count in total_detections. Only the two with the string category "loop" form a
  // group. The mean 0.8 comes from the one item that has a confidence.
  const Json r = report_of({detection("loop", "Info", 0.8), detection("loop", "Info", nullptr),
                            Json{{"severity", "Error"}}, Json{{"category", 3}}, Json("loop")});
  EXPECT_EQ(r["total_detections"], 5);
  ASSERT_EQ(r["by_category"].size(), 1u);
  EXPECT_EQ(r["by_category"][0]["count"], 2);
  EXPECT_EQ(text_of(r["by_category"][0]["avg_confidence"]), "0.8");

  // Any JSON number counts (integers too, negative ones included); texts and
  // booleans are left out of both the sum and the divisor.
  const Json mixed = report_of({detection("m", "Info", 0.5), detection("m", "Info", 2), detection("m", "Info", -1),
                                detection("m", "Info", "0.9"), detection("m", "Info", true)});
  // Only the three numbers count: (0.5 + 2 + -1) / 3 = 0.5, while the group still counts all five
  // items.
  EXPECT_EQ(text_of(mixed["by_category"][0]["avg_confidence"]), "0.5");
  EXPECT_EQ(mixed["by_category"][0]["count"], 5);

  const Json none = report_of({detection("stale", "Info", nullptr)});
  // With no numeric confidence, the mean is 0, written as the float 0.0 rather than the integer 0.
  EXPECT_EQ(text_of(none["by_category"][0]["avg_confidence"]), "0.0");
}

}  // namespace
}  // namespace zevra::server::sessions
