#pragma once
// Finding or creating the session an ingest envelope names.

#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"
#include "state/app_state.hpp"

namespace zevra::server::ingest {

struct NewSession {
  /// Task when the payload has no "prompt" string.
  std::string_view default_task;
  /// The agent class text the kind is mapped from.
  std::string_view agent_class;
  /// The info message logged when the session is created.
  std::string_view log_message;
};

/// Looks the id up under the read lock; when it is absent, builds a record
/// (task: the payload's "prompt" when it is a string, the empty one
/// included; agent type and preset: the mapped agent kind) and inserts it
/// under the write lock unless a concurrent request inserted one meanwhile,
/// which then stays. Logs the creation. True when this call inserted.
bool ensure_session(const AppState& state, const std::string& session_id, const sdk::Json& payload,
                    const NewSession& how);

/// `text` as a quoted JSON string, for log fields: outside text stays on
/// one line.
std::string quoted_field(std::string_view text);

}  // namespace zevra::server::ingest
