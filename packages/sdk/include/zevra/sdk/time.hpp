#pragma once
// UTC instants to the nanosecond, and their RFC 3339 texts.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevra::sdk {

/// A UTC instant: whole seconds since 1970-01-01T00:00:00Z (may be negative)
/// and nanoseconds within that second. `nanos` in [1e9, 2e9) marks an instant
/// inside a leap second (the text shows second 60).
struct Timestamp {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;

  static Timestamp now();
  static Timestamp from_unix_millis(std::int64_t ms);

  /// Milliseconds since the epoch (a leap second counts as the second before).
  std::int64_t unix_millis() const;
  /// Seconds as a double, for durations between instants.
  double unix_seconds_f64() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

enum class UtcSuffix { Z, PlusZero };

/// Appends the RFC 3339 text: YYYY-MM-DDTHH:MM:SS, then a fraction of 0, 3, 6
/// or 9 digits by the nanoseconds, then "Z" (events) or "+00:00" (server
/// records). Years outside 0..9999 carry a sign and at least four digits.
void write_rfc3339(std::string& out, Timestamp t, UtcSuffix suffix = UtcSuffix::Z);
std::string to_rfc3339(Timestamp t, UtcSuffix suffix = UtcSuffix::Z);

/// The lenient RFC 3339 reader: 'T', 't' or one space between date and time;
/// any number of fraction digits (the first nine count); white space before
/// the offset and after the text; offset "Z", "z", "UTC" in any case, or
/// +HH:MM / -HH:MM / U+2212 minus, with the colon optional or any run of
/// colons and white space. Refuses a missing offset, an offset of 24 h or
/// more, impossible dates and times, and anything after the offset. Second 60
/// reads as a leap second only where one can be inserted: after 23:59:59 UTC
/// on the last day of a month. Years outside 0..9999 read in the writer's
/// signed form (+10000, -0001), so every written text reads back.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace zevra::sdk
