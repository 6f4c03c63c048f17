#pragma once
// The session analysis document: everything the dashboard shows about one
// session in one JSON object of 29 keys, built from a snapshot of its record.
//
// Build it from a snapshot taken under the store's lock and release the lock
// first: the document needs none, so a large analysis never holds back
// ingestion.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevra/sdk/health.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"
#include "analysis/session_snapshot.hpp"
#include "analysis/session_statistics.hpp"

namespace zevra::server::sessions {

/// Appends the whole document as JSON text; `now` ends the duration of a
/// session that has no completion time.
void write_analysis(std::string& out, const SessionSnapshot& s, sdk::Timestamp now);

/// The same document as a JSON value.
sdk::Json build_analysis(const SessionSnapshot& s, sdk::Timestamp now);

/// {"error": "session not found", "id": id}: the answer of the detail and
/// analysis routes for an id that is not in the store.
sdk::Json session_not_found(std::string_view id);

/// Whole seconds from `from` to `to`, cut toward zero (negative when `to`
/// is earlier).
std::int64_t whole_seconds_between(sdk::Timestamp from, sdk::Timestamp to);

/// "✅ Completed: …", "❌ Failed: …", "🟢 Still running" or "Status: <Name>".
std::string stop_analysis(const std::optional<std::string>& stop_reason, SessionStatus status);

/// The verdict on a health score ("No health data yet" without one).
std::string health_verdict(const std::optional<sdk::HealthScore>& health);

/// Zero to five advice texts, in the fixed order of their rules.
std::vector<std::string> recommendations(const SessionSnapshot& s, const SessionFigures& f);

/// {estimated_tokens, index, length, text} per prompt, oldest first.
sdk::Json prompt_entries(std::span<const std::string> prompt_history);

}  // namespace zevra::server::sessions
