// The session routes: list, detail, analysis, deletion, pause and resume,
// checkpoints, and the refusal of manual creation.
//
// Reports copy what they need under the store's read lock and build their
// reply after releasing it; deletion is the only writer.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_document.hpp"
#include "analysis/entry_text.hpp"
#include "analysis/session_snapshot.hpp"
#include "routes/route_table.hpp"
#include "session/session_files.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::server {

namespace sessions {

namespace {

using sdk::Json;

// Every timestamp in these replies goes through record_time, so list items, details and the list's
// sort share one text form.
Json time_text(const sdk::Timestamp& t) { return record_time(t); }

// Absent values become JSON null rather than a missing member, so items always carry the same
// keys.
Json optional_time(const std::optional<sdk::Timestamp>& t) { return t ? time_text(*t) : Json(nullptr); }

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json health_json(const std::optional<sdk::HealthScore>& h) { return h ? h->serialize() : Json(nullptr); }

// Copies the stored JSON items into a new array; the session's own vectors are left as they are.
Json copy_all(const std::vector<Json>& items) { return Json(Json::array_t(items.begin(), items.end())); }

// Summary row for the list: tool calls sum the per-tool counts and total_tokens adds input and
// output tokens, both through add_counts.
Json list_item(const SessionState& s) {
  std::uint64_t tool_calls = 0;
  for (const auto& [_, n] : s.tool_counts) tool_calls = add_counts(tool_calls, n);

  Json pipeline = Json::object();
  pipeline["detection_count"] = std::uint64_t{s.detections.size()};
  // The list uses the stored event counter, whereas detail counts the events vector itself.
  pipeline["event_count"] = s.event_count;
  pipeline["intervention_count"] = std::uint64_t{s.interventions.size()};
  pipeline["observation_count"] = std::uint64_t{s.observations.size()};

  Json item = Json::object();
  item["agent_type"] = s.agent_type;
  item["completed_at"] = optional_time(s.completed_at);
  item["created_at"] = time_text(s.created_at);
  item["health_score"] = health_json(s.health_score);
  item["id"] = s.id;
  item["model"] = optional_text(s.model_name);
  item["pipeline"] = std::move(pipeline);
  item["status"] = status_json_text(s.status);
  item["stop_reason"] = optional_text(s.stop_reason);
  item["task"] = s.task;
  item["tool_calls"] = tool_calls;
  item["total_tokens"] = add_counts(s.total_input_tokens, s.total_output_tokens);
  return item;
}

// Full view of one session, copying every detection, intervention, observation and strategy
// outcome; the outcomes appear as strategy_results.
Json detail(const SessionState& s) {
  Json pipeline = Json::object();
  pipeline["detections"] = copy_all(s.detections);
  pipeline["interventions"] = copy_all(s.interventions);
  pipeline["observations"] = copy_all(s.observations);
  pipeline["strategy_results"] = copy_all(s.strategy_outcomes);
  pipeline["total_detections"] = std::uint64_t{s.detections.size()};
  pipeline["total_interventions"] = std::uint64_t{s.interventions.size()};
  pipeline["total_observations"] = std::uint64_t{s.observations.size()};

  Json d = Json::object();
  d["agent_type"] = s.agent_type;
  d["completed_at"] = optional_time(s.completed_at);
  d["created_at"] = time_text(s.created_at);
  d["event_count"] = std::uint64_t{s.events.size()};
  d["health_score"] = health_json(s.health_score);
  d["id"] = s.id;
  d["pipeline"] = std::move(pipeline);
  d["preset"] = s.preset;
  d["result"] = s.result ? s.result->serialize() : Json(nullptr);
  d["status"] = status_json_text(s.status);
  d["task"] = s.task;
  return d;
}

// Offers one intervention to a session's channel without waiting; `key`
// names the reply member ("paused" or "resumed").
Json offer(const AppState& state, const std::string& id, sdk::Intervention intervention, std::string_view key) {
  // Three outcomes: empty means no such session, true means the channel took the intervention,
  // false means try_send returned an error value.
  std::optional<bool> accepted;
  {
    auto store = state.session_store.read();
    // Sent while the read lock is held; an empty result from try_send counts as accepted.
    if (auto it = store->find(id); it != store->end())
      accepted = !it->second.intervention_tx.try_send(std::move(intervention)).has_value();
  }
  if (!accepted) {
    Json j = Json::object();
    j["error"] = "session not found";
    return j;
  }
  Json j = Json::object();
  j[std::string(key)] = id;
  j["status"] = *accepted ? "ok" : "channel_full";  // a full and a closed channel read the same
  return j;
}

}  // namespace

// Builds every summary under the read lock, then sorts and serialises after releasing it.
HttpResponse list(const AppState& state) {
  std::vector<Json> items;
  {
    auto store = state.session_store.read();
    items.reserve(store->size());
    for (const auto& [_, s] : *store) items.push_back(list_item(s));
  }
  // Newest first: the creation texts compare byte by byte, descending.
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    // The sort is stable, so sessions with equal creation texts keep the order they had in the
    // store.
    return a["created_at"].get_ref<const std::string&>() > b["created_at"].get_ref<const std::string&>();
  });
  Json reply = Json::object();
  reply["total"] = std::uint64_t{items.size()};
  // Moves the sorted items into the reply array instead of copying them.
  reply["sessions"] = Json(Json::array_t(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
  return json_reply(reply);
}

// The lookup and the detail or not-found body are both built inside with_read, under the read
// lock.
HttpResponse get(const AppState& state, const std::string& id) {
  Json reply = state.session_store.with_read([&](const SessionMap& m) {
    auto it = m.find(id);
    return it == m.end() ? session_not_found(id) : detail(it->second);
  });
  return json_reply(reply);
}

// Only a snapshot is copied under the lock; the analysis document is then produced from that copy.
HttpResponse analysis(const AppState& state, const std::string& id) {
  std::optional<SessionSnapshot> snapshot;
  {
    auto store = state.session_store.read();
    if (auto it = store->find(id); it != store->end()) snapshot = snapshot_of(it->second);
  }
  if (!snapshot) return json_reply(session_not_found(id));
  // Built and written without any lock held.
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", "application/json");
  // Writes the analysis straight into the body, stamped with the current time of this request.
  write_analysis(r.body, *snapshot, sdk::Timestamp::now());
  return r;
}

// Takes no input and always replies with the same fixed message; no session is created.
HttpResponse create() {
  Json j = Json::object();
  j["dashboard"] = "Open http://127.0.0.1:3000 to see auto-detected sessions.";
  j["error"] = "Manual session creation is disabled.";
  j["how"] = "Just use Claude Code, LangGraph, CrewAI, or any agent normally.";
  j["message"] = "Sessions are created automatically when you use your AI agent.";
  return json_reply(j);
}

// Takes the store's write lock, signals pause to the session and erases it; the stored file is
// removed only after the lock is let go.
HttpResponse remove(const AppState& state, const std::string& id) {
  bool removed = false;
  {
    auto store = state.session_store.write();
    if (auto it = store->find(id); it != store->end()) {
      (void)it->second.pause_signal.send(true);  // has an effect only while someone watches
      store->erase(it);                          // closes its live feeds
      removed = true;
    }
  }
  // Outside the lock (the saver takes it while it holds its own): the file
  // goes too, so the session does not come back at the next start.
  if (removed) remove_session_file(id);
  // The reply names the id as deleted even when no session had it, so repeating the request gives
  // the same reply.
  Json j = Json::object();
  j["deleted"] = id;
  return json_reply(j);
}

HttpResponse pause(const AppState& state, const std::string& id) {
  // Each pause carries a new UUID alongside its reason.
  sdk::Intervention pause = sdk::Intervention::Pause{"user requested pause", sdk::Uuid::new_v4()};
  return json_reply(offer(state, id, std::move(pause), "paused"));
}

HttpResponse resume(const AppState& state, const std::string& id) {
  return json_reply(offer(state, id, sdk::Intervention::Resume{}, "resumed"));
}

// The same empty list for any id, existing or not.
HttpResponse checkpoints() {
  Json j = Json::object();
  j["checkpoints"] = Json::array();
  j["message"] = "Checkpoints not yet persisted to API";
  return json_reply(j);
}

}  // namespace sessions

// The lambdas capture nothing, so each converts to the StateHandler function pointer; they pass
// the path text through as the session id.
std::vector<GroupRoute> sessions_routes() {
  using namespace sessions;
  return {
      {"GET", "/api/v1/sessions", [](const AppState& s, RouteCall&) { return list(s); }},
      {"POST", "/api/v1/sessions", [](const AppState&, RouteCall&) { return create(); }},
      {"GET", "/api/v1/sessions/{id}", [](const AppState& s, RouteCall& c) { return get(s, c.path_text); }},
      {"DELETE", "/api/v1/sessions/{id}", [](const AppState& s, RouteCall& c) { return remove(s, c.path_text); }},
      {"GET", "/api/v1/sessions/{id}/analysis",
       [](const AppState& s, RouteCall& c) { return analysis(s, c.path_text); }},
      {"GET", "/api/v1/sessions/{id}/checkpoints", [](const AppState&, RouteCall&) { return checkpoints(); }},
      {"POST", "/api/v1/sessions/{id}/pause", [](const AppState& s, RouteCall& c) { return pause(s, c.path_text); }},
      {"POST", "/api/v1/sessions/{id}/resume",
       [](const AppState& s, RouteCall& c) { return resume(s, c.path_text); }},
  };
}

}  // namespace zevra::server
