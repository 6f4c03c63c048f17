#pragma once
// The short display text of a duration in whole seconds.

#include <cstdint>
#include <string>

namespace zevra::server::sessions {

/// "59s" below a minute (zero and negative values included), "1m 0s" below
/// an hour, "25h 1m" from an hour on (the seconds dropped).
std::string format_duration(std::int64_t secs);

}  // namespace zevra::server::sessions
