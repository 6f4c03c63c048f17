#include "analysis/entry_text.hpp"

#include <cmath>

#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t n = max_bytes;
  // Back up over continuation bytes to the start of the character that
  // straddles the limit.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string cut_with_ellipsis(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::string out(utf8_prefix(s, max_bytes));
  out += "...";
  return out;
}

std::string record_time(const sdk::Timestamp& t) { return sdk::to_rfc3339(t, sdk::UtcSuffix::PlusZero); }

std::uint64_t estimate_tokens(std::size_t bytes) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(bytes) * 0.25));
}

std::uint32_t ratio_percent(double ratio) {
  const double p = ratio * 100.0;
  if (!(p > 0.0)) return 0;  // negative, zero or NaN
  if (p >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(p);  // cuts toward zero
}

std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) { return sdk::saturating_add(a, b); }

}  // namespace zevra::server::sessions
