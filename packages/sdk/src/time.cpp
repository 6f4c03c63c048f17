// UTC instants and their RFC 3339 texts (proleptic Gregorian calendar).

#include "zevra/sdk/time.hpp"

#include <chrono>
#include <cstdint>

namespace zevra::sdk {

namespace {

// Every day counts as exactly this many seconds. A leap second is not added to secs; it is marked
// in nanos instead.
constexpr std::int64_t kSecsPerDay = 86400;
// Also the threshold for the leap marker: nanos of this value or more means second 60.
constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

// The floored quotient and the remainder in [0, b) of a / b, for b > 0. The
// remainder comes from the division itself: multiplying the quotient back
// would overflow at the ends of the 64-bit range.
struct FloorDiv {
  std::int64_t quot;
  std::int64_t rem;
};

// Example: floor_div(-1, 1000) truncates to {0, -1}, which is then corrected to {-1, 999}. So -1
// ms becomes secs -1 with 999 ms, never a negative fraction.
constexpr FloorDiv floor_div(std::int64_t a, std::int64_t b) {
  FloorDiv d{a / b, a % b};
  if (d.rem < 0) {
    d.quot -= 1;
    d.rem += b;
  }
  return d;
}

// Days since 1970-01-01 of a civil date (month 1..12, day 1..31).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that a leap day is the last day of its year. January and
  // February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Selects the 400-year cycle of 146097 days, with floored division for negative years: y = -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(y - era * 400);                 // [0, 399]
  // (153 * mp + 2) / 5 is the first-day offset of the March-based month mp. For mp = 1 (April) it
  // gives 31.
  const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // Trace for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 =
  // 719468. Subtracting 719468 therefore makes the epoch day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. It returns the civil date of a day count from 1970-01-01, and
// negative counts give dates before 1970.
constexpr Civil civil_from_days(std::int64_t z) {
  // Moves the origin to the March-based start of year 0 that days_from_civil counts from.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);                // [0, 146096]
  // The three corrections remove the leap days inside the cycle before dividing by 365, so the
  // last day of each 4-, 100- and 400-year span stays in its own year.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const std::uint64_t mp = (5 * doy + 2) / 153;                        // [0, 11]
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);  // [1, 31]
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);     // [1, 12]
  // Undoes the March shift: January and February move back into the following year.
  return Civil{y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be in 1..12, because it indexes the table directly. parse_rfc3339 checks the month
  // before it calls this.
  return (m == 2 && is_leap_year(y)) ? 29 : kDays[m - 1];
}

inline void append_2(std::string& out, unsigned v) {
  // Writes only the last two digits of v. Every caller passes a value below 100.
  const char b[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  out.append(b, 2);
}

// `digits` decimal digits of v, zero-padded on the left.
inline void append_padded(std::string& out, std::uint64_t v, int digits) {
  // Digits are collected in reverse and then pushed out backwards. v = 0 still writes "0", and a
  // value longer than `digits` is never cut: 12345 padded to 4 writes "12345".
  char b[24];
  int n = 0;
  do {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < digits) b[n++] = '0';
  while (n > 0) out.push_back(b[--n]);
}

}  // namespace

Timestamp Timestamp::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The floored split keeps nanos in [0, 1e9) for clock readings before the epoch.
  const auto [secs, nanos] = floor_div(ns, kNanosPerSec);
  return Timestamp{secs, static_cast<std::uint32_t>(nanos)};
}

Timestamp Timestamp::from_unix_millis(std::int64_t ms) {
  // Example: -1 ms gives secs -1 and 999 ms, that is 999000000 ns.
  const auto [secs, millis] = floor_div(ms, 1000);
  return Timestamp{secs, static_cast<std::uint32_t>(millis) * 1'000'000u};
}

std::int64_t Timestamp::unix_millis() const {
  // The modulo strips the leap marker, so a leap second reads as milliseconds of second 59.
  // Sub-millisecond digits are truncated.
  const std::int64_t frac = static_cast<std::int64_t>(nanos % kNanosPerSec) / 1'000'000;
  std::int64_t ms;
  if (__builtin_mul_overflow(secs, std::int64_t{1000}, &ms) || __builtin_add_overflow(ms, frac, &ms)) {
    // Results that do not fit in int64 saturate toward the sign of secs instead of wrapping.
    return secs < 0 ? INT64_MIN : INT64_MAX;
  }
  return ms;
}

double Timestamp::unix_seconds_f64() const {
  // The leap marker is not stripped here, so a leap second yields a value more than one second
  // past secs.
  return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

void write_rfc3339(std::string& out, Timestamp t, UtcSuffix suffix) {
  // A floored split, so an instant before 1970 falls on the right day with its second of day in
  // [0, 86399].
  const auto [days, second_of_day] = floor_div(t.secs, kSecsPerDay);
  const auto sod = static_cast<unsigned>(second_of_day);
  const Civil c = civil_from_days(days);
  // Years 0..9999 are written as four plain digits. Any other year gets a sign and at least four
  // digits: -1 writes "-0001" and 10000 writes "+10000". parse_rfc3339 reads both forms.
  if (c.year >= 0 && c.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    // The magnitude is computed in unsigned arithmetic, so negating the year cannot overflow.
    const std::uint64_t mag = c.year < 0 ? 0 - static_cast<std::uint64_t>(c.year) : static_cast<std::uint64_t>(c.year);
    append_padded(out, mag, 4);
  }
  out.push_back('-');
  append_2(out, c.month);
  out.push_back('-');
  append_2(out, c.day);
  out.push_back('T');
  append_2(out, sod / 3600);
  out.push_back(':');
  append_2(out, sod / 60 % 60);
  out.push_back(':');
  // Nanoseconds of 1e9 or more mark the leap second that follows second 59.
  const bool leap = t.nanos >= kNanosPerSec;
  append_2(out, leap ? 60 : sod % 60);
  // A zero fraction is left out. Otherwise the fewest of 3, 6 or 9 digits that show it exactly are
  // written: 120000000 gives ".120" and 1 gives ".000000001".
  const std::uint32_t frac = t.nanos % kNanosPerSec;
  if (frac != 0) {
    out.push_back('.');
    if (frac % 1'000'000 == 0) {
      append_padded(out, frac / 1'000'000, 3);
    } else if (frac % 1'000 == 0) {
      append_padded(out, frac / 1'000, 6);
    } else {
      append_padded(out, frac, 9);
    }
  }
  if (suffix == UtcSuffix::Z) {
    out.push_back('Z');
  } else {
    // Every suffix other than Z writes the numeric zero offset.
    out.append("+00:00", 6);
  }
}

std::string to_rfc3339(Timestamp t, UtcSuffix suffix) {
  std::string out;
  out.reserve(32);
  write_rfc3339(out, t, suffix);
  return out;
}

// --- reading ------------------------------------------------------------------

namespace {

// A forward-only scanner over the input for parse_rfc3339. The matching methods advance only past
// what they match, except fixed and digits, which keep the digits they consumed before failing.
// Any failure ends the parse, so that leftover position is never used.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // Returns '\0' at the end, so callers can peek without a bounds check.
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool eat(char c) {
    // The at_end test stops a '\0' that is looked for from matching the '\0' peek returns at the
    // end.
    if (peek() != c || at_end()) return false;
    ++i_;
    return true;
  }
  bool eat(std::string_view lit) {
    // substr clamps at the end, so a remainder shorter than lit simply fails to match.
    if (s_.substr(i_, lit.size()) != lit) return false;
    i_ += lit.size();
    return true;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  }
  void skip_space() {
    while (!at_end() && is_space(s_[i_])) ++i_;
  }
  // Exactly `n` digits.
  bool fixed(int n, unsigned& v) {
    v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end() || !is_digit(s_[i_])) return false;
      v = v * 10 + static_cast<unsigned>(s_[i_++] - '0');
    }
    return true;
  }
  // A run of digits; returns how many there were, keeps the first `keep`.
  std::size_t digits(std::uint64_t& v, std::size_t keep) {
    v = 0;
    std::size_t n = 0;
    while (!at_end() && is_digit(s_[i_])) {
      // Digits beyond `keep` are still consumed and counted, so the caller can either reject the
      // run or drop its tail.
      if (n < keep) v = v * 10 + static_cast<unsigned>(s_[i_] - '0');
      ++n;
      ++i_;
    }
    return n;
  }
  // Case-insensitive ASCII word.
  bool eat_word_ci(std::string_view word) {
    // `word` must be upper case, because only the input side is folded.
    if (s_.size() - i_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) return false;
    }
    i_ += word.size();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Years beyond this cannot be held in the seconds of a Timestamp anyway.
constexpr std::size_t kMaxYearDigits = 12;

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  Cursor c(text);

  // Date. Four digits, or the signed form (at least four digits) that the
  // writer uses for years outside 0..9999.
  std::int64_t year;
  // The signed year form.
  if (c.peek() == '+' || c.peek() == '-') {
    const bool neg = c.peek() == '-';
    // Consumes the sign that was just peeked.
    c.eat(c.peek());
    std::uint64_t mag;
    const std::size_t n = c.digits(mag, kMaxYearDigits);
    // Runs of fewer than 4 or more than 12 digits are rejected. Twelve digits fit in int64, so
    // negating mag is exact.
    if (n < 4 || n > kMaxYearDigits) return std::nullopt;
    year = neg ? -static_cast<std::int64_t>(mag) : static_cast<std::int64_t>(mag);
  } else {
    unsigned y;
    if (!c.fixed(4, y)) return std::nullopt;
    year = y;
  }
  unsigned month, day, hour, minute, second;
  if (!c.eat('-') || !c.fixed(2, month) || !c.eat('-') || !c.fixed(2, day)) return std::nullopt;
  // The month is checked first because days_in_month indexes by month. Example: February 29 passes
  // only in a leap year.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

  // Accepts 'T', 't' or a space between the date and the time.
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;

  // Time of day.
  if (!c.fixed(2, hour) || !c.eat(':') || !c.fixed(2, minute) || !c.eat(':') || !c.fixed(2, second)) {
    return std::nullopt;
  }
  // Second 60 is allowed here. It is checked against the UTC instant further down.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::uint32_t nanos = 0;
  if (c.eat('.')) {
    std::uint64_t frac;
    const std::size_t n = c.digits(frac, 9);
    if (n == 0) return std::nullopt;
    // Scales the kept digits to nanoseconds: ".5" gives 500000000. Digits past the ninth are
    // dropped, not rounded.
    for (std::size_t k = n; k < 9; ++k) frac *= 10;
    nanos = static_cast<std::uint32_t>(frac);
  }

  // Offset.
  c.skip_space();
  std::int64_t offset = 0;
  // Accepts 'Z', 'z', or "UTC" in any letter case.
  if (c.eat('Z') || c.eat('z') || c.eat_word_ci("UTC")) {
    offset = 0;
  } else {
    int sign;
    if (c.eat('+')) {
      sign = 1;
    } else if (c.eat('-') || c.eat("\xE2\x88\x92")) {  // '-' or U+2212 MINUS SIGN
      sign = -1;
    } else {
      return std::nullopt;
    }
    unsigned oh, om;
    if (!c.fixed(2, oh)) return std::nullopt;
    // Between the offset's hours and minutes, any run of ':' and whitespace is skipped, including
    // none. So "+0530", "+05:30" and "+05 30" are all accepted.
    while (c.eat(':') || (!c.at_end() && Cursor::is_space(c.peek()) && c.eat(c.peek()))) {
    }
    if (!c.fixed(2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is in seconds east of UTC: "+05:30" gives 19800, and it is subtracted from the
    // local time below.
    offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
  }
  c.skip_space();
  // After trailing whitespace, any remaining character rejects the text.
  if (!c.at_end()) return std::nullopt;

  // A leap second is held as second 59 with nanoseconds of 1e9 or more.
  const bool leap = second == 60;
  // The arithmetic is done in 128 bits so that twelve-digit years times 86400, plus the offset,
  // cannot overflow before the range check.
  const __int128 local = static_cast<__int128>(days_from_civil(year, month, day)) * kSecsPerDay +
                         hour * 3600 + minute * 60 + (leap ? 59 : second);
  const __int128 utc = local - offset;
  if (utc < INT64_MIN || utc > INT64_MAX) return std::nullopt;
  Timestamp t{static_cast<std::int64_t>(utc), nanos};
  if (leap) {
    // Leap seconds are inserted only after 23:59:59 UTC on the last day of a
    // month; second 60 anywhere else names no instant.
    const auto [days, second_of_day] = floor_div(t.secs, kSecsPerDay);
    // The check runs on the UTC instant. So "23:59:60+00:00" is accepted, and a local second 60
    // carrying an offset counts only if it converts to 23:59:59 UTC.
    if (second_of_day != kSecsPerDay - 1) return std::nullopt;
    const Civil u = civil_from_days(days);
    if (u.day != days_in_month(u.year, u.month)) return std::nullopt;
    // Sets the leap marker that write_rfc3339 prints as second 60.
    t.nanos += kNanosPerSec;
  }
  return t;
}

}  // namespace zevra::sdk
