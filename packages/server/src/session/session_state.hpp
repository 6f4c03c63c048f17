#pragma once
// One monitored session as the dashboard server keeps it.
//
// The record has no behaviour beyond its constructor. The rules that fill its
// fields belong to the writers (ingestion, the transcript route, the session
// file loader); the invariants they keep:
//   - `events` holds at most 1000 events, oldest first (the oldest is dropped
//     when an append makes it longer);
//   - `observations` holds at most 200 after an event-route append, 500 after
//     a batch-route append;
//   - `detections`, `strategy_outcomes`, `interventions` lose their single
//     oldest entry at the end of a step in which they hold more than 100;
//   - `prompt_history` holds at most 50 prompts;
//   - what the session file keeps is bounded in bytes too (session_writer.hpp
//     lists the bounds), so that a saved session always loads again;
//   - `hook_names` is filled only by the batch and transcript routes;
//   - `id` never changes and equals the record's key in the store.
// Counters that take values from outside add with sdk::saturating_add.
//
// The record is SessionData (copyable: the session reports copy it as it is
// under the store's read lock), SessionBookkeeping (what the writer and the
// built-in checks keep for themselves: no report reads it, no file holds
// it), the event ring with the hook names kept with it, and the sending
// sides of its channels, which make it move-only.
// Removing it from the store destroys `event_tx`, which ends its live
// listeners after the events still queued for them.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/health.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/run_result.hpp"
#include "zevra/sdk/time.hpp"
#include "session/broadcast.hpp"
#include "session/observation_list.hpp"
#include "session/session_status.hpp"
#include "session/signal_channel.hpp"
#include "session/writer_owned_list.hpp"

namespace zevra::server {

/// The bytes each entry of a list takes in the session file, oldest first,
/// and their sum: what session_writer bounds a list by.
struct EntryBytes {
  std::deque<std::size_t> sizes;
  std::size_t total = 0;
};

/// What a session report reads of a record, but its event ring and the hook
/// names kept with it.
struct SessionData {
  std::string id;
  std::string task;
  std::string agent_type;
  std::string preset;
  std::optional<sdk::HealthScore> health_score;
  std::optional<sdk::HarnessRunResult> result;  // never filled: written as null
  // Copy-on-write: ingestion's detectors read a snapshot of it.
  ObservationList observations;
  std::vector<sdk::Json> detections;
  std::vector<sdk::Json> strategy_outcomes;
  std::vector<sdk::Json> interventions;
  std::map<std::string, std::uint64_t> tool_counts;
  std::map<std::string, std::uint64_t> tool_errors;
  std::vector<double> context_pressure_history;
  std::optional<std::string> model_name;
  std::optional<std::string> stop_reason;
  // Oldest first, at most 50; changed only by session_writer.
  WriterOwnedList<std::vector<std::string>> prompt_history;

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

/// What the writer and the built-in checks keep beside a record's data.
struct SessionBookkeeping {
  // What the built-in checks have reported once and stay silent on.
  std::set<std::string> reported_loop_tools;
  std::set<std::string> reported_categories;
  // The newest event the built-in secret-leak check has examined; the check
  // looks only at events stored after it.
  std::optional<sdk::AgentEvent> secret_scan_mark;
  // The file bytes of `events` and `prompt_history`, entry by entry. Only
  // session_writer changes those two lists (their type lets no one else),
  // and it keeps these with them.
  EntryBytes event_bytes;
  EntryBytes prompt_bytes;
};

struct SessionState : SessionData, SessionBookkeeping {
  static constexpr std::size_t kEventBroadcastCapacity = 256;
  static constexpr std::size_t kInterventionCapacity = 64;

  /// A fresh record: status Pending, created now, every list, map and set
  /// empty, every counter 0, every optional empty, and new channels whose
  /// receiving sides are already dropped (listeners subscribe to `event_tx`;
  /// nothing ever receives from `intervention_tx` or `pause_signal`, so every
  /// intervention offer fails with sdk::TrySendError::Closed).
  SessionState(std::string id, std::string task, std::string agent_type, std::string preset);

  SessionState(SessionState&&) noexcept = default;
  SessionState& operator=(SessionState&&) noexcept = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // Oldest first, at most 1000; changed only by session_writer.
  WriterOwnedList<std::deque<sdk::AgentEvent>> events;
  // Batch and transcript routes only; changed only by session_writer.
  WriterOwnedList<std::deque<std::string>> hook_names;
  EventBroadcastSender event_tx;             // capacity 256 events, kEventRingBytes
  // Capacity 64, receiver dropped: every try_send fails with Closed. Mutable
  // so that pause and resume can offer under the read lock (the channel is
  // thread-safe on its own).
  mutable sdk::Sender<sdk::Intervention> intervention_tx;
  SignalSender<bool> pause_signal;           // holds false, receiver dropped
};

}  // namespace zevra::server
