/*
 * Formats whole seconds for display; for example 3725 gives 3725 / 3600 = 1 hour and 125 / 60 = 2
 * minutes, "1h 2m".
 */
#include "analysis/duration_text.hpp"

#include <fmt/format.h>

namespace zevra::server::sessions {

std::string format_duration(std::int64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

}  // namespace zevra::server::sessions
