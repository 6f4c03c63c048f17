/*
 * Maps each SessionStatus to its lower-case JSON text and its capitalised debug name, and maps a
 * file's text back to a status, with Pending for any unmatched text.
 */
#include "session/session_status.hpp"

namespace zevra::server {

std::string_view status_json_text(SessionStatus s) {
  switch (s) {
    case SessionStatus::Pending: return "pending";
    case SessionStatus::Running: return "running";
    case SessionStatus::Paused: return "paused";
    case SessionStatus::Completed: return "completed";
    case SessionStatus::Failed: return "failed";
    case SessionStatus::Cancelled: return "cancelled";
  }
  // Reached only for a byte outside the six enumerators, such as one cast in; it reads as pending.
  return "pending";
}

std::string_view status_debug_name(SessionStatus s) {
  switch (s) {
    case SessionStatus::Pending: return "Pending";
    case SessionStatus::Running: return "Running";
    case SessionStatus::Paused: return "Paused";
    case SessionStatus::Completed: return "Completed";
    case SessionStatus::Failed: return "Failed";
    case SessionStatus::Cancelled: return "Cancelled";
  }
  return "Pending";
}

// Matching is exact and case-sensitive, so "Running" or " running" gives Pending.
SessionStatus status_from_file_text(std::string_view text) {
  if (text == "running") return SessionStatus::Running;
  if (text == "paused") return SessionStatus::Paused;
  if (text == "completed") return SessionStatus::Completed;
  if (text == "failed") return SessionStatus::Failed;
  return SessionStatus::Pending;
}

}  // namespace zevra::server
