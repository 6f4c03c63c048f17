#pragma once
// The analysis that ingestion runs for one hook envelope of one session.
//
// The step works on the record in short sections, each under the store's
// read or write lock, and looks the session up again in every section: a
// session deleted meanwhile makes the later sections skip their work. No
// plug-in runs under the store lock.
//
//   S1 registry   read (configuration read lock nested)   always
//   S2 observe    none                                    with an event
//   S3 store      write                                   with an event
//   S4 gate       read                                    with an event
//   S5 detect     read for the copy, then none            gate open
//   S6 checks     read                                    gate open
//   S7 record     write                                   gate open
//   S8 health     read, then write                        with an event
//   S9 bookkeep   write                                   always
//
// The gate opens on every third stored event of the session and after every
// tool use ("PostToolUse", "PostToolUseFailure").

#include <optional>
#include <string_view>
#include <vector>

#include "zevra/harness/plugin_registry.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "state/app_state.hpp"

namespace zevra::server::ingest {

/// What one step produced, in the order produced.
struct StepResults {
  std::vector<sdk::Json> observations;
  std::vector<sdk::Json> detections;
  std::vector<sdk::Json> strategies;
  std::vector<sdk::Json> interventions;
  std::optional<sdk::Json> health;

  /// {"detections": [...], "health": {...} or null, "interventions": [...],
  /// "observations": [...], "strategies": [...]}; the lists are moved out.
  sdk::Json take_json();
};

/// The envelope values a step works with.
struct StepInput {
  std::string_view session_id;
  std::string_view hook_name;
  std::string_view agent_id;
  std::string_view tool_name;
  const sdk::Json& payload;
  bool starts_session = false;
  bool stops_session = false;
};

/// S1: the plug-ins of the session's preset ("solo" when the session is
/// gone), narrowed to those the live harness configuration enables. Takes
/// the store's read lock, then the configuration's.
harness::PluginRegistry select_plugins(const AppState& state, std::string_view session_id);

/// The event route's step, S1 to S9. Without an event only S1 and S9 run.
StepResults run_ingest_step(const AppState& state, const StepInput& in, std::optional<sdk::AgentEvent> event);

/// The batch route's step, S2 to S9, on a registry the route selected: it
/// records the hook name with the event, keeps 500 observations and adds the
/// event's own observation, keeps the strictly highest-priority strategy
/// answer (items carry "priority", strategies items also "reasoning"),
/// leaves the reported sets alone and books with the batch rules.
StepResults run_pipeline_cycle(const AppState& state, const StepInput& in, sdk::AgentEvent event,
                               const harness::PluginRegistry& registry);

}  // namespace zevra::server::ingest
