/*
 * Runs the ingest analysis for one session. run_ingest_step picks the session's plug-ins and then
 * analyses the event if there is one; run_pipeline_cycle is handed a registry by its caller. Both
 * run analyse_event and then book. analyse_event works in short sections, each taking its own read
 * or write lock on the store and finding the session again, so a session deleted between sections
 * only makes the later ones skip. A Variant selects event-route or batch-route behaviour, and
 * StepResults gathers the JSON items that take_json hands back.
 */
#include "routes/ingest/pipeline_step.hpp"

#include <span>
#include <string>
#include <utility>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/strategy_result.hpp"
#include "routes/ingest/agent_class.hpp"
#include "routes/ingest/bookkeeping.hpp"
#include "routes/ingest/builtin_checks.hpp"
#include "routes/ingest/event_observation.hpp"
#include "routes/ingest/health_dimensions.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {

namespace {

/// The batch step and the event route's step share every section; these
/// are the points where they differ.
struct Variant {
  // When true, the hook name is stored with the event, the event's own observation is added, items
  // gain "priority" fields and the highest-priority answer is kept.
  bool batch = false;
  // The cap handed to append_observation for every observation stored in S3.
  std::size_t observation_limit = kEventRouteObservationLimit;
};

constexpr Variant kEventStep{false, kEventRouteObservationLimit};
constexpr Variant kBatchStep{true, kBatchRouteObservationLimit};

// Null when the session was deleted since the previous section, and every caller then skips its
// work. The non-const overload is for sections that hold the write lock; the const one is for the
// read lock.
SessionState* find_session(SessionMap& sessions, std::string_view id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

const SessionState* find_session(const SessionMap& sessions, std::string_view id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

sdk::Json detection_item(const sdk::DetectedIssue& issue, const Variant& v) {
  sdk::Json item = sdk::Json::object();
  const std::string_view severity = sdk::name_of(issue.severity);
  item["category"] = std::string(issue.category.name());
  item["severity"] = std::string(severity);
  item["confidence"] = sdk::json_number(issue.confidence);
  item["description"] = issue.description;
  // Readers of batch-fed sessions have known the severity under "priority".
  if (v.batch) item["priority"] = std::string(severity);
  return item;
}

void add_answer(StepResults& out, const sdk::DetectedIssue& issue, const sdk::Strategy& strategy,
                const sdk::StrategyResult& answer, const Variant& v) {
  const std::string name(strategy.name());
  // action is copied into strategy_item before it is moved into intervention_item, so these two
  // uses must stay in this order.
  std::string action = answer.intervention.debug_text();
  sdk::Json strategy_item = sdk::Json::object();
  strategy_item["strategy"] = name;
  strategy_item["detection"] = std::string(issue.category.name());
  strategy_item["intervention"] = action;
  sdk::Json intervention_item = sdk::Json::object();
  intervention_item["strategy"] = name;
  intervention_item["action"] = std::move(action);
  if (v.batch) {
    strategy_item["priority"] = answer.priority;
    strategy_item["reasoning"] = answer.reasoning;
    intervention_item["priority"] = answer.priority;
  }
  out.strategies.push_back(std::move(strategy_item));
  out.interventions.push_back(std::move(intervention_item));
}

/// S5 for one issue: the event route takes the first strategy that answers;
/// the batch step asks them all and keeps the first answer of strictly
/// greatest priority.
void answer_issue(StepResults& out, const sdk::DetectedIssue& issue, const harness::PluginRegistry& registry,
                  const Variant& v) {
  // chosen and kept are used only by the batch step; the event route returns at its first answer.
  const sdk::Strategy* chosen = nullptr;
  std::optional<sdk::StrategyResult> kept;
  for (const auto& strategy : registry.strategies()) {
    auto answer = strategy->evaluate(issue);
    if (!answer) continue;
    if (!v.batch) {
      add_answer(out, issue, *strategy, *answer, v);
      return;
    }
    // A tie does not replace the kept answer, so for priorities 2, 5, 5 in registry order the
    // second strategy is kept.
    if (!kept || answer->priority > kept->priority) {
      kept = std::move(answer);
      chosen = strategy.get();
    }
  }
  // When no strategy answers, the issue adds a detection but no strategy or intervention item.
  if (kept) add_answer(out, issue, *chosen, *kept, v);
}

void append_all(std::vector<sdk::Json>& to, std::vector<sdk::Json>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

bool gate_hook(std::string_view hook) { return hook == "PostToolUse" || hook == "PostToolUseFailure"; }

/// S2 to S9 for a stored event.
StepResults analyse_event(const AppState& state, const StepInput& in, sdk::AgentEvent event,
                          const harness::PluginRegistry& registry, const Variant& v) {
  StepResults out;
  const SessionStore& store = state.session_store;

  // S2 observe: no lock.
  for (const auto& observer : registry.observers()) {
    // Observers see the event before S3 moves it into the session, and they run without any lock.
    if (auto observation = observer->observe(event)) out.observations.push_back(std::move(*observation));
  }
  std::optional<sdk::Json> own_observation;
  // This is computed here because S3 moves the event away.
  if (v.batch) own_observation = event_to_observation(event);

  // S3 store.
  {
    // When the session is gone, the event and the observations are dropped, but the observations
    // are still returned in out.
    auto sessions = store.write();
    if (SessionState* s = find_session(*sessions, in.session_id)) {
      if (v.batch) {
        store_event_with_hook(*s, std::move(event), std::string(in.hook_name));
      } else {
        store_event(*s, std::move(event));
      }
      // The gate in S4 depends on this count.
      ++s->event_count;
      // Observations are copied into the session so that out keeps them for the reply.
      for (const sdk::Json& observation : out.observations) append_observation(*s, observation, v.observation_limit);
      if (own_observation) append_observation(*s, std::move(*own_observation), v.observation_limit);
    }
  }

  // S4 gate.
  bool open = false;
  {
    // The count read here includes this event's increment. Counts 3, 6 and 9 open the gate, and so
    // does a tool-use hook at any count.
    auto sessions = store.read();
    if (const SessionState* s = find_session(*sessions, in.session_id))
      open = s->event_count % 3 == 0 || gate_hook(in.hook_name);
  }

  if (open) {
    // S5 detect: detectors on a copy, without the lock.
    // The snapshot shares the session's buffer; a later append copies it.
    ObservationList::Snapshot observations;
    {
      auto sessions = store.read();
      // The snapshot is taken under the lock, and the detectors then read it after the lock is
      // released.
      if (const SessionState* s = find_session(*sessions, in.session_id)) observations = s->observations.snapshot();
    }
    // A session that vanished leaves an empty snapshot, and detectors then see an empty span.
    const std::span<const sdk::Json> seen =
        observations ? std::span<const sdk::Json>(*observations) : std::span<const sdk::Json>();
    for (const auto& detector : registry.detectors()) {
      // For each issue, its detection item is followed at once by that issue's strategy answer, so
      // the strategy and intervention items follow the order of the issues.
      for (const sdk::DetectedIssue& issue : detector->detect(in.agent_id, seen)) {
        out.detections.push_back(detection_item(issue, v));
        answer_issue(out, issue, registry, v);
      }
    }

    // S6 built-in checks.
    BuiltinFindings builtin;
    {
      auto sessions = store.read();
      // The built-in checks read the stored events, so they must run under the read lock.
      if (const SessionState* s = find_session(*sessions, in.session_id)) builtin = detect_from_events(*s);
    }
    // Built-in items come after the plug-in items in every list.
    append_all(out.detections, std::move(builtin.detections));
    append_all(out.strategies, std::move(builtin.strategies));
    append_all(out.interventions, std::move(builtin.interventions));

    // S7 record.
    {
      auto sessions = store.write();
      if (SessionState* s = find_session(*sessions, in.session_id)) {
        // Only the event route passes true as the last argument.
        record_findings(*s, StepFindings{out.detections, out.strategies, out.interventions}, !v.batch);
        // The secret-scan result is recorded under the same write lock as the findings.
        record_secret_scan(*s, builtin);
      }
    }
  }

  // S8 health: computed under the read lock, stored under the write lock.
  {
    auto sessions = store.read();
    if (const SessionState* s = find_session(*sessions, in.session_id)) {
      // Health is computed on every step that has an event, whether or not the gate opened.
      const sdk::HealthDimensions dims = session_health_dimensions(s->observations);
      out.health = health_object(dims, overall_health(dims));
    }
  }
  // health stays empty when the session vanished, and then nothing is written.
  if (out.health) {
    // The score is built between the locks so that the write section only stores it.
    sdk::HealthScore score = health_score_from_object(std::string(in.agent_id), *out.health);
    auto sessions = store.write();
    if (SessionState* s = find_session(*sessions, in.session_id)) set_health_score(*s, std::move(score));
  }
  return out;
}

/// S9 bookkeeping.
void book(const AppState& state, const StepInput& in, BookkeepingRules rules) {
  // Runs even when the session was deleted during analysis, in which case it does nothing.
  auto sessions = state.session_store.write();
  if (SessionState* s = find_session(*sessions, in.session_id)) {
    apply_bookkeeping(*s,
                      BookkeepingInput{in.hook_name, in.tool_name, in.payload, in.starts_session, in.stops_session},
                      rules);
  }
}

}  // namespace

// Each list is moved out and cleared and health is reset, so a second call gives empty arrays and
// a null health.
sdk::Json StepResults::take_json() {
  auto list = [](std::vector<sdk::Json>& items) {
    sdk::Json a = sdk::Json::array();
    auto& arr = a.get_ref<sdk::Json::array_t&>();
    arr.reserve(items.size());
    for (sdk::Json& item : items) arr.push_back(std::move(item));
    items.clear();
    return a;
  };
  sdk::Json o = sdk::Json::object();
  o["detections"] = list(detections);
  // When no health was computed, the value is JSON null.
  o["health"] = health ? std::move(*health) : sdk::Json();
  o["interventions"] = list(interventions);
  o["observations"] = list(observations);
  o["strategies"] = list(strategies);
  health.reset();
  return o;
}

// The store's read lock is taken before the configuration's, and both are held until return.
harness::PluginRegistry select_plugins(const AppState& state, std::string_view session_id) {
  auto sessions = state.session_store.read();
  const SessionState* s = find_session(*sessions, session_id);
  auto config = state.harness_config.read();
  // s->preset is read while the store lock is still held.
  return build_enabled_registry(s ? std::string_view(s->preset) : "solo", *config);
}

StepResults run_ingest_step(const AppState& state, const StepInput& in, std::optional<sdk::AgentEvent> event) {
  const harness::PluginRegistry registry = select_plugins(state, in.session_id);
  StepResults out;
  // Without an event, out keeps its empty lists and no health.
  if (event) out = analyse_event(state, in, std::move(*event), registry, kEventStep);
  // Bookkeeping runs whether or not there was an event.
  book(state, in, BookkeepingRules::EventRoute);
  return out;
}

StepResults run_pipeline_cycle(const AppState& state, const StepInput& in, sdk::AgentEvent event,
                               const harness::PluginRegistry& registry) {
  // The registry comes from the caller, so S1 does not run here.
  StepResults out = analyse_event(state, in, std::move(event), registry, kBatchStep);
  book(state, in, BookkeepingRules::BatchRoute);
  return out;
}

}  // namespace zevra::server::ingest
