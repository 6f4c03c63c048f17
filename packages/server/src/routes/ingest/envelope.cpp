/*
 * Turns a parsed request body into an IngestEnvelope. read_common fills the keys both routes
 * share, and the two public readers differ only in the agent-id default and in whether agentClass
 * and timestamp are read, which only the event route does.
 */
#include "routes/ingest/envelope.hpp"

#include <string_view>
#include <utility>

namespace zevra::server::ingest {

namespace {

// Assigns only when the key holds a string, so a number, null or absent key leaves the default in
// place.
void read_text(const sdk::Json& obj, std::string_view key, std::string& out) {
  if (const sdk::Json* v = sdk::find_member(obj, key)) {
    if (auto text = sdk::read_string(*v)) out.assign(*text);
  }
}

// Only a JSON boolean true counts; the number 1 or the string "true" gives false.
bool is_literal_true(const sdk::Json& flags, std::string_view key) {
  const sdk::Json* v = sdk::find_member(flags, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

/// The keys both readings share. Absent payload and flags keep their
/// defaults; present ones are taken whatever their type.
IngestEnvelope read_common(sdk::Json& body, std::string agent_id_default) {
  IngestEnvelope env;
  env.agent_id = std::move(agent_id_default);
  if (!body.is_object()) return env;
  read_text(body, "hookName", env.hook_name);
  read_text(body, "sessionId", env.session_id);
  read_text(body, "agentId", env.agent_id);
  read_text(body, "toolName", env.tool_name);
  if (const sdk::Json* flags = sdk::find_member(body, "flags")) {
    env.starts_session = is_literal_true(*flags, "startsSession");
    env.stops_session = is_literal_true(*flags, "stopsSession");
  }
  // find runs only after the object check above. The value is moved, so the caller's body no
  // longer holds its payload.
  if (auto it = body.find("payload"); it != body.end()) env.payload = std::move(*it);
  return env;
}

}  // namespace

IngestEnvelope read_envelope(sdk::Json& body) {
  IngestEnvelope env = read_common(body, "unknown");
  // A non-object body returns with every field at its default, agent_class "default" included.
  if (!body.is_object()) return env;
  read_text(body, "agentClass", env.agent_class);
  // A negative, fractional or non-numeric timestamp gives 0, which the hook mapping then replaces
  // with the time of arrival.
  if (const sdk::Json* ts = sdk::find_member(body, "timestamp")) env.timestamp = sdk::read_count(*ts).value_or(0);
  return env;
}

IngestEnvelope read_batch_element(sdk::Json& element) { return read_common(element, "root"); }

}  // namespace zevra::server::ingest
