// POST /api/v1/ingest/event: one hook envelope of the coding agent.

#include <utility>

#include "routes/ingest/bookkeeping.hpp"
#include "routes/ingest/envelope.hpp"
#include "routes/ingest/handlers.hpp"
#include "routes/ingest/hook_mapping.hpp"
#include "routes/ingest/pipeline_step.hpp"
#include "routes/ingest/session_create.hpp"

namespace zevra::server::ingest {

// Ensures the session before the step runs, so the pipeline finds it; the payload is read by the
// hook mapping before the step receives it.
HttpResponse ingest_event(const AppState& state, RouteCall& call) {
  IngestEnvelope env = read_envelope(call.body);
  // Creates the session on first sight, with the live-session task and the envelope's agent class.
  ensure_session(state, env.session_id, env.payload,
                 NewSession{kLiveSessionTask, env.agent_class, "Auto-created session from ingest event"});
  // May be empty, for example for a Notification hook without text; the step still runs with the
  // envelope's fields.
  std::optional<sdk::AgentEvent> event =
      hook_to_agent_event(env.hook_name, env.agent_id, env.tool_name, env.payload, env.timestamp);
  StepResults results = run_ingest_step(
      state,
      StepInput{env.session_id, env.hook_name, env.agent_id, env.tool_name, env.payload, env.starts_session,
                env.stops_session},
      std::move(event));

  sdk::Json reply = sdk::Json::object();
  reply["hookName"] = std::move(env.hook_name);
  reply["ingested"] = true;
  // The step's results as JSON under "pipeline", next to the echoed hook name and session id.
  reply["pipeline"] = results.take_json();
  reply["sessionId"] = std::move(env.session_id);
  reply["status"] = "ok";
  return json_reply(reply);
}

}  // namespace zevra::server::ingest
