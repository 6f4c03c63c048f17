#include "zevra/detectors/conversation_stall_detector.hpp"

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

using sdk::IssueCategory;
using sdk::Severity;
using testing::list;

constexpr std::int64_t kNow = 1'700'000'000;  // whole seconds since the epoch
constexpr std::uint64_t kNowMs = 1'700'000'000'000;

sdk::Json message_at(std::uint64_t ms) { return sdk::Json{{"msg_timestamp_ms", ms}}; }

struct Case {
  std::int64_t ms_before_now;  // negative: in the future
  bool reported;
  std::uint64_t elapsed;
  Severity severity;
};

TEST(ConversationStallDetector, ElapsedWholeSecondsAgainstTimeout) {
  const Case cases[] = {
      {44'000, false, 0, Severity::Info},  {44'999, false, 0, Severity::Info},
      {45'000, true, 45, Severity::Warning}, {45'900, true, 45, Severity::Warning},
      {90'000, true, 90, Severity::Warning}, {90'999, true, 90, Severity::Warning},
      {91'000, true, 91, Severity::Error},  {3'600'000, true, 3600, Severity::Error},
      {-5'000, false, 0, Severity::Info},   {0, false, 0, Severity::Info},
  };
  const ConversationStallDetector detector(45);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms_before_now);
    const auto issues =
        detector.detect_at("a", std::vector<sdk::Json>{message_at(kNowMs - c.ms_before_now)}, kNow);
    if (!c.reported) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    const std::string secs = std::to_string(c.elapsed);
    EXPECT_EQ(issues[0].description, "Conversation stalled for " + secs + "s");
    EXPECT_EQ(issues[0].evidence, "No messages for " + secs + "s");
    EXPECT_EQ(issues[0].severity, c.severity);
    EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
    EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"nudge", "change_speaker"}));
    EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::ConversationStall{c.elapsed}));
  }
}

TEST(ConversationStallDetector, LastValidTimestampCounts) {
  const ConversationStallDetector detector(45);
  // An old message followed by a recent one: no stall.
  EXPECT_TRUE(detector.detect_at("a", std::vector<sdk::Json>{message_at(0), message_at(kNowMs - 1000)}, kNow).empty());
  // A recent message followed by an old one: stall.
  EXPECT_EQ(detector.detect_at("a", std::vector<sdk::Json>{message_at(kNowMs - 1000), message_at(kNowMs - 50'000)}, kNow)
                .size(),
            1u);
  // Invalid later timestamps are passed over, so the old message stays the last one.
  auto observations = std::vector<sdk::Json>{message_at(kNowMs - 50'000)};
  for (const char* bad : {R"({"msg_timestamp_ms":1700000000000.0})", R"({"msg_timestamp_ms":-1})",
                          R"({"msg_timestamp_ms":"1700000000000"})", R"({"timestamp_ms":1700000000000})"})
    observations.push_back(testing::obs(bad));
  const auto issues = detector.detect_at("a", observations, kNow);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].evidence, "No messages for 50s");
}

TEST(ConversationStallDetector, ClockBeforeEpochMeansNothingElapsed) {
  const ConversationStallDetector detector(0);
  const auto issues = detector.detect_at("a", std::vector<sdk::Json>{message_at(0)}, -10);
  ASSERT_EQ(issues.size(), 1u);  // a zero timeout reports even 0 s
  EXPECT_EQ(issues[0].description, "Conversation stalled for 0s");
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  EXPECT_EQ(issues[0].severity, Severity::Warning);
}

TEST(ConversationStallDetector, SystemClockIsUsedByDetect) {
  const ConversationStallDetector detector(45);
  EXPECT_EQ(detector.detect("a", list({R"({"msg_timestamp_ms":0})"})).size(), 1u);
  EXPECT_TRUE(detector.detect("a", list({R"({"msg_timestamp_ms":18446744073709551615})"})).empty());
  EXPECT_TRUE(detector.detect("a", list({R"({"content":"hi"})"})).empty());
}

}  // namespace
}  // namespace zevra::detectors
