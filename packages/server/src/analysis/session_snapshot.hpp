#pragma once
// A plain copy of a session record's data, for building reports outside the
// store's lock.
//
//   SessionSnapshot snap;
//   {
//     auto sessions = store.read();                 // shared lock, short
//     auto it = sessions->find(id);
//     if (it != sessions->end()) snap = snapshot_of(it->second);
//   }
//   sdk::Json doc = sessions::build_analysis(snap, sdk::Timestamp::now());
//
// SessionState is move-only (it owns channel senders); the snapshot holds
// every field the reports read and nothing else: no channels and none of the
// detector bookkeeping sets. Lists become vectors so that builders can take
// spans of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/health.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/run_result.hpp"
#include "zevra/sdk/time.hpp"
#include "session/session_state.hpp"
#include "session/session_status.hpp"

namespace zevra::server {

struct SessionSnapshot {
  std::string id;
  std::string task;
  std::string agent_type;
  std::string preset;
  std::optional<sdk::HealthScore> health_score;
  std::optional<sdk::HarnessRunResult> result;
  std::vector<sdk::AgentEvent> events;        // oldest first
  std::vector<std::string> hook_names;        // as recorded, may be shorter than events
  std::vector<sdk::Json> observations;
  std::vector<sdk::Json> detections;
  std::vector<sdk::Json> strategy_outcomes;
  std::vector<sdk::Json> interventions;
  std::map<std::string, std::uint64_t> tool_counts;
  std::map<std::string, std::uint64_t> tool_errors;
  std::vector<double> context_pressure_history;
  std::optional<std::string> model_name;
  std::optional<std::string> stop_reason;
  std::vector<std::string> prompt_history;

  std::uint64_t event_count = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read = 0;
  std::uint64_t total_cache_write = 0;
  std::uint64_t total_tool_duration_ms = 0;
  std::uint64_t subagent_count = 0;
  std::uint64_t user_prompt_count = 0;

  sdk::Timestamp created_at;
  std::optional<sdk::Timestamp> completed_at;
  SessionStatus status = SessionStatus::Pending;
};

/// Copies the data fields of `s`. Call it under the store's lock (read or
/// write); the copy needs no lock afterwards.
SessionSnapshot snapshot_of(const SessionState& s);

}  // namespace zevra::server
