// POST /api/v1/ingest/batch: several hook events, handled one after another.

#include <cstdint>
#include <utility>

#include "routes/ingest/envelope.hpp"
#include "routes/ingest/handlers.hpp"
#include "routes/ingest/hook_mapping.hpp"
#include "routes/ingest/pipeline_step.hpp"
#include "routes/ingest/session_create.hpp"

namespace zevra::server::ingest {

namespace {
// The task given to sessions this route creates, as opposed to kLiveSessionTask on the event
// route.
constexpr std::string_view kBatchTask = "(batch)";
}

// A missing or non-string "agentClass" leaves "default". A non-object body, or one without an
// array "events", yields zero events and a reply with empty results.
HttpResponse ingest_batch(const AppState& state, RouteCall& call) {
  std::string agent_class = "default";
  sdk::Json events = sdk::Json::array();
  if (const sdk::Json* v = sdk::find_member(call.body, "agentClass")) {
    if (auto text = sdk::read_string(*v)) agent_class.assign(*text);
  }
  if (auto it = call.body.is_object() ? call.body.find("events") : call.body.end();
      it != call.body.end() && it->is_array()) {
    // The array is moved out of the body, so call.body no longer holds the events.
    events = std::move(*it);
  }

  sdk::Json summaries = sdk::Json::array();
  std::uint64_t ingested = 0;
  for (sdk::Json& element : events) {
    IngestEnvelope env = read_batch_element(element);
    // The session is ensured before plug-ins are selected, so the first event for a new id is
    // already handled under its session's settings.
    ensure_session(state, env.session_id, env.payload, NewSession{kBatchTask, agent_class, "Batch-created session"});
    const harness::PluginRegistry registry = select_plugins(state, env.session_id);
    std::optional<sdk::AgentEvent> event = hook_to_agent_event(env.hook_name, env.agent_id, env.tool_name, env.payload, 0);
    // An element whose hook maps to no event still creates its session, but gets no summary and no
    // ingest count. For example, 3 elements with one unmapped hook give eventsReceived 3,
    // eventsIngested 2 and two pipeline entries.
    if (!event) continue;
    StepResults results = run_pipeline_cycle(
        state,
        StepInput{env.session_id, env.hook_name, env.agent_id, env.tool_name, env.payload, env.starts_session,
                  env.stops_session},
        std::move(*event), registry);
    summaries.push_back(results.take_json());
    ++ingested;
  }

  sdk::Json reply = sdk::Json::object();
  reply["agentClass"] = std::move(agent_class);
  reply["eventsIngested"] = ingested;
  reply["eventsReceived"] = static_cast<std::uint64_t>(events.size());
  reply["pipeline"] = std::move(summaries);
  reply["status"] = "ok";
  return json_reply(reply);
}

}  // namespace zevra::server::ingest
