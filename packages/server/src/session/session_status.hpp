#pragma once
// The life-cycle state of a monitored session.

#include <cstdint>
#include <string_view>

namespace zevra::server {

/// One byte; the values stand in this order.
enum class SessionStatus : std::uint8_t { Pending, Running, Paused, Completed, Failed, Cancelled };

/// The JSON text: "pending", "running", "paused", "completed", "failed", "cancelled".
std::string_view status_json_text(SessionStatus s);
/// The debug name: "Pending", "Running", "Paused", "Completed", "Failed", "Cancelled".
std::string_view status_debug_name(SessionStatus s);
/// The status a session file's "status" text stands for: "running", "paused",
/// "completed" and "failed" give that status; every other text gives Pending.
SessionStatus status_from_file_text(std::string_view text);

}  // namespace zevra::server
