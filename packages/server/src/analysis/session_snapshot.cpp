/*
 * Copies a session record into a snapshot, field by field. Scalars, lists and maps are assigned
 * directly. The event ring and hook names are rebuilt as vectors with assign from the record's
 * iterators.
 */
#include "analysis/session_snapshot.hpp"

namespace zevra::server {

SessionSnapshot snapshot_of(const SessionState& s) {
  SessionSnapshot out;
  out.id = s.id;
  out.task = s.task;
  out.agent_type = s.agent_type;
  out.preset = s.preset;
  out.health_score = s.health_score;
  out.result = s.result;
  // assign copies the events oldest first into one contiguous vector.
  out.events.assign(s.events.begin(), s.events.end());
  out.hook_names.assign(s.hook_names.begin(), s.hook_names.end());
  out.observations = s.observations;
  out.detections = s.detections;
  out.strategy_outcomes = s.strategy_outcomes;
  out.interventions = s.interventions;
  out.tool_counts = s.tool_counts;
  out.tool_errors = s.tool_errors;
  out.context_pressure_history = s.context_pressure_history;
  out.model_name = s.model_name;
  out.stop_reason = s.stop_reason;
  // The prompt history feeds the prompt records, which pair the k-th prompt with the k-th entry.
  out.prompt_history = s.prompt_history;
  out.event_count = s.event_count;
  out.total_input_tokens = s.total_input_tokens;
  out.total_output_tokens = s.total_output_tokens;
  out.total_cache_read = s.total_cache_read;
  out.total_cache_write = s.total_cache_write;
  out.total_tool_duration_ms = s.total_tool_duration_ms;
  out.subagent_count = s.subagent_count;
  out.user_prompt_count = s.user_prompt_count;
  out.created_at = s.created_at;
  out.completed_at = s.completed_at;
  out.status = s.status;
  return out;
}

}  // namespace zevra::server
