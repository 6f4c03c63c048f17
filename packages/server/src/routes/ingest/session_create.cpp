#include "routes/ingest/session_create.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "http/router.hpp"
#include "routes/ingest/agent_class.hpp"
#include "routes/ingest/ingest_log.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {

// The writer cuts a record's texts, its id among them, to kSessionTextBytes
// file bytes. A session id read from a request body takes no more file bytes
// than the body itself, so the cut leaves it whole and the record's id stays
// its key in the store; the loader relies on the same bound when it cuts the
// ids of session files.
static_assert(kSessionTextBytes >= kBodyLimit, "no request may carry a session text longer than the writer keeps");

std::string quoted_field(std::string_view text) {
  std::string out;
  sdk::write_json_string(out, text);
  return out;
}

bool ensure_session(const AppState& state, const std::string& session_id, const sdk::Json& payload,
                    const NewSession& how) {
  {
    auto sessions = state.session_store.read();
    if (sessions->find(session_id) != sessions->end()) return false;
  }
  std::string task(how.default_task);
  if (const sdk::Json* prompt = sdk::find_member(payload, "prompt")) {
    if (auto text = sdk::read_string(*prompt)) task.assign(*text);
  }
  std::string kind = map_agent_class(how.agent_class);
  SessionState record = new_session(session_id, std::move(task), kind, kind);
  bool inserted = false;
  {
    auto sessions = state.session_store.write();
    inserted = sessions->try_emplace(session_id, std::move(record)).second;
  }
  if (inserted) {
    ingest_log()->info("{} session_id={} agent_class={}", how.log_message, quoted_field(session_id),
                       quoted_field(how.agent_class));
  }
  return inserted;
}

}  // namespace zevra::server::ingest
