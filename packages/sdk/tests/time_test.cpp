/*
 * Tests Timestamp, whole Unix seconds plus nanoseconds, against RFC 3339 text both ways, and also
 * millisecond conversion, ordering and the system clock. Nanos from one to two billion stand for a
 * leap second, written as second 60. The reader must accept many lenient forms and refuse
 * malformed ones. A seeded random round trip ties writer and reader together, and the 64-bit ends
 * are checked separately.
 */
#include "zevra/sdk/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

namespace {

using zevra::sdk::parse_rfc3339;
using zevra::sdk::Timestamp;
using zevra::sdk::to_rfc3339;
using zevra::sdk::UtcSuffix;

constexpr std::int64_t k2025_01_02_030405 = 1735787045;  // 2025-01-02T03:04:05Z
// The second before a leap second; with nanos of a billion or more it is written as 23:59:60.
constexpr std::int64_t k2016_12_31_235959 = 1483228799;
constexpr std::int64_t k2015_06_30_235959 = 1435708799;
constexpr std::int64_t kYear10000 = 253402300800;   // 10000-01-01T00:00:00Z
constexpr std::int64_t kYear0 = -62167219200;       // 0000-01-01T00:00:00Z

struct WriteCase {
  Timestamp t;
  const char* text;
};

// Each instant is written as its text.
template <std::size_t N>
void expect_written(const WriteCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(to_rfc3339(c.t), c.text) << c.t.secs << " " << c.t.nanos;
  }
}

TEST(TimestampWrite, Rfc3339Text) {
  // Fractions take 3, 6 or 9 digits, the shortest group keeping every non-zero digit: 120'000'000
  // gives .120 and 100 gives .000000100. Zero nanos writes none. Negative seconds still carry
  // forward-counting nanos, so {-1, 500'000'000} is 23:59:59.500 on the day before the epoch.
  const WriteCase cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{k2025_01_02_030405, 0}, "2025-01-02T03:04:05Z"},
      {{k2025_01_02_030405, 120'000'000}, "2025-01-02T03:04:05.120Z"},
      {{k2025_01_02_030405, 1'000}, "2025-01-02T03:04:05.000001Z"},
      {{k2025_01_02_030405, 1}, "2025-01-02T03:04:05.000000001Z"},
      {{k2025_01_02_030405, 123'456'000}, "2025-01-02T03:04:05.123456Z"},
      {{k2025_01_02_030405, 100}, "2025-01-02T03:04:05.000000100Z"},
      {{k2025_01_02_030405, 999'999'999}, "2025-01-02T03:04:05.999999999Z"},
      {{1709208000, 0}, "2024-02-29T12:00:00Z"},
      {{951868800, 0}, "2000-03-01T00:00:00Z"},
      {{kYear10000 - 1, 0}, "9999-12-31T23:59:59Z"},
      {{kYear10000, 0}, "+10000-01-01T00:00:00Z"},
      {{kYear0, 0}, "0000-01-01T00:00:00Z"},
      {{kYear0 - 1, 0}, "-0001-12-31T23:59:59Z"},
      // a leap second shows second 60
      {{k2016_12_31_235959, 1'000'000'000}, "2016-12-31T23:59:60Z"},
      {{k2016_12_31_235959, 1'500'000'000}, "2016-12-31T23:59:60.500Z"},
  };
  expect_written(cases);
}

TEST(TimestampWrite, PlusZeroSuffixAndAppend) {
  // PlusZero only swaps Z for +00:00, fraction included.
  EXPECT_EQ(to_rfc3339({k2025_01_02_030405, 0}, UtcSuffix::PlusZero), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(to_rfc3339({k2025_01_02_030405, 7'000'000}, UtcSuffix::PlusZero), "2025-01-02T03:04:05.007+00:00");
  std::string out = "at ";
  zevra::sdk::write_rfc3339(out, {0, 0});
  EXPECT_EQ(out, "at 1970-01-01T00:00:00Z");
}

// The year -10000 case above relies on this arithmetic being right; check the
// day count independently: 10000 years before year 0 hold 2425 leap years.
TEST(TimestampWrite, NegativeYearsCountLeapDays) {
  // Years -10000 to -1 hold 2500 multiples of 4, less 100 of 100, plus 25 of 400: 2425 leap days.
  const std::int64_t days = 10000LL * 365 + 2425;
  EXPECT_EQ(to_rfc3339({kYear0 - days * 86400, 0}), "-10000-01-01T00:00:00Z");
}

struct ReadCase {
  const char* text;
  Timestamp want;
};

// Each text reads as its instant.
template <std::size_t N>
void expect_read(const ReadCase (&cases)[N]) {
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(TimestampRead, AcceptsLenientForms) {
  const Timestamp base{k2025_01_02_030405, 0};
  // Accepted: t and z in either case, a space for T, and blanks around the offset and at the end.
  // UTC may be in any case. Offsets may have a colon, none, or colons and blanks between hours and
  // minutes, and U+2212 may serve as the minus. The offset is subtracted, so 05:04:05+02:00 is
  // 03:04:05Z, and ±23:59 can move the date. Fraction digits past the ninth are dropped, not
  // rounded.
  const ReadCase cases[] = {
      {"2025-01-02T03:04:05Z", base},
      {"2025-01-02t03:04:05z", base},
      {"2025-01-02 03:04:05Z", base},
      {"2025-01-02T03:04:05 Z", base},
      {"2025-01-02T03:04:05\t z  ", base},
      {"2025-01-02T03:04:05Z \n", base},
      {"2025-01-02T03:04:05UTC", base},
      {"2025-01-02T03:04:05 utc", base},
      {"2025-01-02T03:04:05 uTc ", base},
      {"2025-01-02T03:04:05+00:00", base},
      {"2025-01-02T03:04:05-00:00", base},
      {"2025-01-02T05:04:05+02:00", base},
      {"2025-01-02T05:04:05+0200", base},
      {"2025-01-02T05:04:05+02 00", base},
      {"2025-01-02T05:04:05+02::00", base},
      {"2025-01-02T05:04:05+02 : \t: 00", base},
      {"2025-01-02T05:04:05 +02:00 ", base},
      {"2025-01-02T01:04:05-02:00", base},
      {"2025-01-02T01:04:05\xE2\x88\x92" "02:00", base},  // U+2212 MINUS SIGN
      {"2025-01-02T08:34:05+05:30", base},
      {"2025-01-01T03:05:05-23:59", base},
      {"2025-01-03T03:03:05+23:59", base},
      {"2025-01-02T03:04:05.120Z", {k2025_01_02_030405, 120'000'000}},
      {"2025-01-02T03:04:05.1Z", {k2025_01_02_030405, 100'000'000}},
      {"2025-01-02T03:04:05.000001Z", {k2025_01_02_030405, 1'000}},
      {"2025-01-02T03:04:05.000000001Z", {k2025_01_02_030405, 1}},
      {"2025-01-02T03:04:05.123456789999Z", {k2025_01_02_030405, 123'456'789}},
      {"2025-01-02T03:04:05.0000000009Z", {k2025_01_02_030405, 0}},
      {"2025-01-02T00:30:00+05:30", {1735758000, 0}},  // the day before on a UTC clock
      {"2024-02-29T12:00:00Z", {1709208000, 0}},
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
      {"+10000-01-01T00:00:00Z", {kYear10000, 0}},
      {"0000-01-01T00:00:00Z", {kYear0, 0}},
      {"-0001-12-31T23:59:59Z", {kYear0 - 1, 0}},
      // leap seconds: only after 23:59:59 UTC on the last day of a month
      {"2016-12-31T23:59:60Z", {k2016_12_31_235959, 1'000'000'000}},
      {"2016-12-31T23:59:60.25Z", {k2016_12_31_235959, 1'250'000'000}},
      {"2017-01-01T08:59:60+09:00", {k2016_12_31_235959, 1'000'000'000}},
      {"2015-06-30T23:59:60Z", {k2015_06_30_235959, 1'000'000'000}},
  };
  expect_read(cases);
}

TEST(TimestampRead, RefusesBadText) {
  // Refused: a missing, partial or unsigned offset, an offset of 24 hours or more, and any text
  // after it. Also refused: an empty or comma fraction, impossible dates and times, and second 60
  // anywhere but a month's last UTC second. So are separators other than one T or space, and years
  // under four digits or over four without a sign.
  const char* cases[] = {
      "",
      "2025-01-02",
      "2025-01-02T03:04:05",        // no offset
      "2025-01-02T03:04:05 ",       // no offset, trailing space
      "2025-01-02T03:04:05+24:00",  // offsets of a day or more
      "2025-01-02T03:04:05-24:00",
      "2025-01-02T03:04:05+25:00",
      "2025-01-02T03:04:05+99:99",
      "2025-01-02T03:04:05+02:60",
      "2025-01-02T03:04:05+02",     // offset without minutes
      "2025-01-02T03:04:05+2:00",
      "2025-01-02T03:04:05+02:0",
      "2025-01-02T03:04:05 02:00",  // no sign
      "2025-01-02T03:04:05Zx",      // text after the offset
      "2025-01-02T03:04:05Z Z",
      "2025-01-02T03:04:05+02:00x",
      "2025-01-02T03:04:05UTCZ",
      "2025-01-02T03:04:05UT",
      "2025-01-02T03:04:05.Z",      // empty fraction
      "2025-01-02T03:04:05,5Z",
      "2025-02-29T00:00:00Z",       // dates that do not exist
      "1900-02-29T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-13-01T00:00:00Z",
      "2025-00-10T00:00:00Z",
      "2025-01-00T00:00:00Z",
      "2025-01-32T00:00:00Z",
      "2025-01-02T24:00:00Z",       // times that do not exist
      "2025-01-02T23:60:00Z",
      "2025-01-02T23:59:61Z",
      "2025-01-02T03:04:60Z",       // second 60 away from the end of a UTC day
      "2025-01-02T23:59:60Z",       // end of a day, but not of a month
      "2016-12-31T23:59:60+01:00",  // 22:59:60 UTC
      "2025-01-02X03:04:05Z",
      "2025-01-02  03:04:05Z",
      "2025-01-02T3:04:05Z",
      "2025-01-02T03:4:05Z",
      "25-01-02T03:04:05Z",
      "20250-01-02T03:04:05Z",
      "2025/01/02T03:04:05Z",
      "2025-1-02T03:04:05Z",
      "+999-01-01T00:00:00Z",
      " 2025-01-02T03:04:05Z",
      "2025-01-02T03:04Z",
      "2025-01-02T03:04:05\xE2\x88\x92",
      "2025-01-02T03:04:05\xE2\x88" "02:00",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(TimestampRead, WrittenTextReadsBackEqual) {
  std::vector<Timestamp> samples = {
      {0, 0},
      {-1, 999'999'999},
      {k2025_01_02_030405, 120'000'000},
      {kYear10000, 1},
      {kYear0 - 1, 1'000},
      {k2016_12_31_235959, 1'999'999'999},
  };
  // The fixed seed keeps the 5000 samples the same on every run.
  std::mt19937_64 rng(99);
  // 400 × 365 × 86400 × 100 seconds is 40000 years of 365 days either way, so signed five-digit
  // years occur.
  std::uniform_int_distribution<std::int64_t> secs(-400LL * 365 * 86400 * 100, 400LL * 365 * 86400 * 100);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
  for (int i = 0; i < 5000; ++i) {
    std::uint32_t n = nanos(rng);
    // Every third sample keeps only milliseconds and every fifth only microseconds, giving written
    // fractions of 3, 6 and 9 digits.
    if (i % 3 == 0) n -= n % 1'000'000;  // exercise every fraction length
    if (i % 5 == 0) n -= n % 1'000;
    samples.push_back({secs(rng), n});
  }
  for (const auto& t : samples) {
    for (const auto suffix : {UtcSuffix::Z, UtcSuffix::PlusZero}) {
      const std::string text = to_rfc3339(t, suffix);
      const auto back = parse_rfc3339(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(*back, t) << text;
    }
  }
}

TEST(TimestampRead, OffsetTextIsWrittenBackInUtc) {
  // The offset is folded into the seconds on reading, so writing back gives UTC with Z and .5
  // padded to .500.
  const auto t = parse_rfc3339("2025-01-02T05:04:05.5+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(to_rfc3339(*t), "2025-01-02T03:04:05.500Z");
}

TEST(Timestamp, MillisConversions) {
  // from_unix_millis floors, keeping nanos non-negative: -1 ms is {-1, 999'000'000} and -1'001 ms
  // is {-2, 999'000'000}.
  const std::pair<std::int64_t, Timestamp> cases[] = {
      {0, {0, 0}},
      {1, {0, 1'000'000}},
      {1'500, {1, 500'000'000}},
      {-1, {-1, 999'000'000}},
      {-1'000, {-1, 0}},
      {-1'001, {-2, 999'000'000}},
      {1735787045120, {k2025_01_02_030405, 120'000'000}},
  };
  for (const auto& [ms, t] : cases) {
    EXPECT_EQ(Timestamp::from_unix_millis(ms), t) << ms;
    EXPECT_EQ(t.unix_millis(), ms) << ms;
  }
  // Sub-millisecond digits are dropped; a leap second counts as the second before.
  EXPECT_EQ((Timestamp{10, 1'999'999}).unix_millis(), 10'001);
  // Of 1.5 billion nanos only the 500 ms past one billion is added.
  EXPECT_EQ((Timestamp{k2016_12_31_235959, 1'500'000'000}).unix_millis(), k2016_12_31_235959 * 1000 + 500);
  EXPECT_DOUBLE_EQ((Timestamp{10, 250'000'000}).unix_seconds_f64(), 10.25);
  EXPECT_DOUBLE_EQ((Timestamp{-2, 500'000'000}).unix_seconds_f64(), -1.5);
}

// Every instant a Timestamp can hold has a text, and the texts at both ends
// of the 64-bit range read back; none of it may overflow on the way.
TEST(Timestamp, EndsOfTheRange) {
  constexpr std::int64_t kMin = INT64_MIN;
  constexpr std::int64_t kMax = INT64_MAX;
  // The last days of a month nearest to the ends, where a leap second reads.
  constexpr std::int64_t kLastLeapable = 9223372036854460799;    // +292277026596-11-30T23:59:59Z
  constexpr std::int64_t kFirstLeapable = -9223372036854374401;  // -292277022657-01-31T23:59:59Z
  // The writer shows second 60 whenever nanos reach a billion, even mid-day at the range ends; the
  // reader below refuses that text.
  const WriteCase writes[] = {
      {{kMin, 0}, "-292277022657-01-27T08:29:52Z"},
      {{kMin, 1}, "-292277022657-01-27T08:29:52.000000001Z"},
      {{kMin, 1'500'000'000}, "-292277022657-01-27T08:29:60.500Z"},
      {{kMax, 999'999'999}, "+292277026596-12-04T15:30:07.999999999Z"},
      {{kMax, 1'999'999'999}, "+292277026596-12-04T15:30:60.999999999Z"},
      {{kLastLeapable, 1'000'000'000}, "+292277026596-11-30T23:59:60Z"},
      {{kFirstLeapable, 1'250'000'000}, "-292277022657-01-31T23:59:60.250Z"},
  };
  expect_written(writes);
  const ReadCase reads[] = {
      {"-292277022657-01-27T08:29:52Z", {kMin, 0}},
      {"+292277026596-12-04T15:30:07.999999999Z", {kMax, 999'999'999}},
      {"+292277026596-12-04T16:30:07+01:00", {kMax, 0}},
      {"+292277026596-11-30T23:59:60Z", {kLastLeapable, 1'000'000'000}},
      {"-292277022657-01-31T23:59:60.250Z", {kFirstLeapable, 1'250'000'000}},
  };
  expect_read(reads);
  const char* refused[] = {
      "-292277022657-01-27T08:29:51Z",        // a second before the first instant
      "+292277026596-12-04T15:30:08Z",        // a second after the last
      "-292277022657-01-27T08:29:60Z",        // second 60 in the first day, not at its end
      "+292277026596-12-04T15:30:60Z",        // and in the last
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
  // INT64_MIN ms is -9223372036854775.808 s; flooring gives -9223372036854776 s with 192 ms over,
  // and INT64_MAX gives 9223372036854775 s and 807 ms.
  EXPECT_EQ(Timestamp::from_unix_millis(kMin), (Timestamp{-9223372036854776, 192'000'000}));
  EXPECT_EQ(Timestamp::from_unix_millis(kMax), (Timestamp{9223372036854775, 807'000'000}));
  EXPECT_EQ(Timestamp::from_unix_millis(kMin).unix_millis(), kMin);
  EXPECT_EQ(Timestamp::from_unix_millis(kMax).unix_millis(), kMax);
}

TEST(Timestamp, OrderFollowsTheInstant) {
  // Order is seconds first, then nanos, so leap nanos sort after every ordinary fraction and
  // before the next second.
  EXPECT_LT((Timestamp{-1, 999'999'999}), (Timestamp{0, 0}));
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
  EXPECT_LT((Timestamp{k2016_12_31_235959, 999'999'999}), (Timestamp{k2016_12_31_235959, 1'000'000'000}));
  EXPECT_LT((Timestamp{k2016_12_31_235959, 1'999'999'999}), (Timestamp{k2016_12_31_235959 + 1, 0}));
}

TEST(Timestamp, NowIsTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp t = Timestamp::now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LT(t.nanos, 1'000'000'000u);
  const auto ms = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  };
  // Both clock readings are truncated to milliseconds the same way, so the timestamp taken between
  // them falls within the two.
  EXPECT_LE(ms(before), t.unix_millis());
  EXPECT_GE(ms(after), t.unix_millis());
}

}  // namespace
