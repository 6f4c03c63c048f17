#pragma once
// Small text and number rules shared by the analysis builders.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zevra/sdk/time.hpp"

namespace zevra::server::sessions {

/// The longest prefix of `s` of at most `max_bytes` bytes that ends on a
/// character boundary (never splits a UTF-8 sequence).
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

/// `s` when it is at most `max_bytes` long, else its boundary prefix
/// followed by "...".
std::string cut_with_ellipsis(std::string_view s, std::size_t max_bytes);

/// A record time: RFC 3339 in UTC with "+00:00" and a fraction of 3, 6 or 9
/// digits only when the sub-second part is not zero.
std::string record_time(const sdk::Timestamp& t);

/// The token estimate of a text of `bytes` bytes: bytes x 0.25, rounded up.
std::uint64_t estimate_tokens(std::size_t bytes);

/// A ratio as a whole percentage: ratio x 100 cut toward zero, held within
/// 0..4294967295 (negative and NaN give 0).
std::uint32_t ratio_percent(double ratio);

/// a + b, never wrapping.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b);

}  // namespace zevra::server::sessions
