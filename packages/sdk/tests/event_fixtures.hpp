#pragma once
// Shared by the event tests: the fixed instant they write and read, and the
// short names of the event and content types.

#include <cstdint>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::sdk::fixtures {

/// 2025-01-02T03:04:05Z.
inline constexpr std::int64_t kSecs = 1735787045;

/// The fixed instant, `nanos` into its second.
inline Timestamp at(std::uint32_t nanos = 0) { return Timestamp{kSecs, nanos}; }

using E = AgentEvent;
using MC = MessageContent;

}  // namespace zevra::sdk::fixtures
