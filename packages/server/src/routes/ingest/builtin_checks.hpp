#pragma once
// The five checks that ingestion runs on a session besides the plug-in
// detectors: a tool called over and over, context pressure near the limit,
// many failing tool calls, heavy token use per event, credentials in tool
// output.
//
// The checks only read the session (the caller holds the store's read lock)
// and never fail. Their items have the forms of the plug-in items:
//   detection     {"category", "confidence", "description", "severity"}
//   strategies    {"detection", "intervention", "strategy"}
//   interventions {"action", "strategy"}
// with no "priority" and no "reasoning".
//
// Once-per-session rules rest on what the caller records (step S7):
//   - stale-context, accuracy-risk and cost-anomaly stay silent once their
//     category is in `reported_categories`;
//   - the loop check stays silent for a tool in `reported_loop_tools`;
//   - the secret-leak check examines only events stored after the newest
//     event it examined before. It returns that event in
//     BuiltinFindings::secret_scan_mark; the recording section passes the
//     findings to record_secret_scan(), which stores it in
//     SessionState::secret_scan_mark. So a stored event's leak is reported
//     once, not again at every open gate. (Not kept in session files: after
//     a restart the newest 20 loaded events are examined once more.)

#include <optional>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "session/session_state.hpp"

namespace zevra::server::ingest {

struct BuiltinFindings {
  std::vector<sdk::Json> detections;
  std::vector<sdk::Json> strategies;
  std::vector<sdk::Json> interventions;
  /// The newest event the secret-leak check looked at in this run; empty
  /// when it looked at none (no event newer than the session's mark).
  std::optional<sdk::AgentEvent> secret_scan_mark;
};

/// Runs the five checks over the session; changes nothing.
BuiltinFindings detect_from_events(const SessionState& session);

/// Stores the findings' secret-scan mark in the session (under the write
/// lock), unless the session's own mark is a newer event of the ring (a
/// concurrent step got there first). Does nothing when the findings carry
/// no mark.
void record_secret_scan(SessionState& session, const BuiltinFindings& findings);

}  // namespace zevra::server::ingest
