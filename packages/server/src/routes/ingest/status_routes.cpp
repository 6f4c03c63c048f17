// GET /api/v1/ingest/status and GET /api/v1/agents/status: what ingestion has
// gathered so far, counted over the whole store under its read lock.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zevra/sdk/time.hpp"
#include "routes/ingest/bookkeeping.hpp"
#include "routes/ingest/handlers.hpp"

namespace zevra::server::ingest {

namespace {

/// The agent kinds always listed, whether or not they have sessions.
constexpr std::string_view kKnownAgentKinds[] = {"claude-code", "cursor", "antigravity", "langgraph",
                                                  "crewai",      "autogen", "aider",      "cline",
                                                  "copilot",     "windsurf", "devin"};

// Totals for one agent kind. Kinds that only come from kKnownAgentKinds keep all zeros and no
// last_seen.
struct AgentItem {
  std::uint64_t session_count = 0;
  std::uint64_t active_sessions = 0;
  // Holds completed_at when it is set, and created_at otherwise.
  std::optional<sdk::Timestamp> last_seen;
};

}  // namespace

// Every total comes from one pass under a single read lock, so all of them describe the same
// moment of the store.
HttpResponse ingest_status(const AppState& state, RouteCall&) {
  std::uint64_t sessions_total = 0, active = 0, auto_created = 0;
  std::uint64_t detections = 0, events = 0, interventions = 0, observations = 0;
  {
    auto sessions = state.session_store.read();
    for (const auto& [id, s] : *sessions) {
      ++sessions_total;
      if (s.status == SessionStatus::Running) ++active;
      // Counts sessions whose task is kLiveSessionTask.
      if (s.task == kLiveSessionTask) ++auto_created;
      detections += s.detections.size();
      events += s.events.size();
      interventions += s.interventions.size();
      observations += s.observations.size();
    }
  }
  sdk::Json reply = sdk::Json::object();
  reply["activeSessions"] = active;
  reply["autoCreatedSessions"] = auto_created;
  // For example, 2 running sessions give "2 agent(s) being monitored".
  reply["message"] = active > 0 ? fmt::format("{} agent(s) being monitored", active) : "Waiting for agent activity...";
  reply["status"] = "ok";
  reply["totalDetections"] = detections;
  reply["totalEventsInRing"] = events;
  reply["totalInterventions"] = interventions;
  reply["totalObservations"] = observations;
  reply["totalSessions"] = sessions_total;
  return json_reply(reply);
}

HttpResponse agent_status(const AppState& state, RouteCall&) {
  // Keyed by kind; the reply's order is not defined, and sorted is as good
  // as any.
  std::map<std::string, AgentItem, std::less<>> items;
  {
    auto sessions = state.session_store.read();
    for (const auto& [id, s] : *sessions) {
      // operator[] creates an entry the first time a kind is seen.
      AgentItem& item = items[s.agent_type];
      ++item.session_count;
      if (s.status == SessionStatus::Running) ++item.active_sessions;
      // The value is assigned, not compared, so each kind keeps the value from whichever of its
      // sessions the loop visits last.
      item.last_seen = s.completed_at ? *s.completed_at : s.created_at;
    }
  }
  // try_emplace leaves kinds that already have sessions untouched and adds zeroed entries for the
  // known kinds that have none.
  for (std::string_view kind : kKnownAgentKinds) items.try_emplace(std::string(kind));

  sdk::Json agents = sdk::Json::array();
  std::uint64_t connected = 0;
  for (const auto& [kind, item] : items) {
    // Kinds that are not in kKnownAgentKinds but have sessions also count as connected.
    const bool seen = item.session_count > 0;
    if (seen) ++connected;
    sdk::Json o = sdk::Json::object();
    o["active_sessions"] = item.active_sessions;
    o["agent_type"] = kind;
    // The value is null only for kinds with no session.
    o["last_seen"] = item.last_seen ? sdk::Json(sdk::to_rfc3339(*item.last_seen, sdk::UtcSuffix::PlusZero)) : sdk::Json();
    o["session_count"] = item.session_count;
    o["status"] = seen ? "connected" : "not_detected";
    agents.push_back(std::move(o));
  }
  sdk::Json reply = sdk::Json::object();
  reply["agents"] = std::move(agents);
  reply["total_agent_types_detected"] = connected;
  return json_reply(reply);
}

}  // namespace zevra::server::ingest
