#pragma once
// The last section of an ingest step: brings a session's status, completion
// time, stop reason, model name, token totals, task, tool counters, prompt
// history and context-pressure history up to date from one envelope.
//
// Runs on a record the caller holds under the store's write lock, for every
// envelope (also when the hook mapped to no event or the gate stayed shut).

#include <string_view>

#include "zevra/sdk/json.hpp"
#include "session/session_state.hpp"

namespace zevra::server::ingest {

/// The placeholder task of a session the event route creates without a prompt.
inline constexpr std::string_view kLiveSessionTask = "(live agent session)";

/// Which route's rules apply.
enum class BookkeepingRules {
  /// The event route: a stop records its stop text, fills a missing model
  /// from the environment and estimates tokens when none were counted;
  /// "StopFailure" records "Failed: {}".
  EventRoute,
  /// The batch route: a stop or "StopFailure" sets only the status and the
  /// completion time; tool hooks count the payload's "tool_name" only.
  BatchRoute,
};

struct BookkeepingInput {
  std::string_view hook_name;
  std::string_view tool_name;
  const sdk::Json& payload;
  bool starts_session = false;
  bool stops_session = false;
};

void apply_bookkeeping(SessionState& session, const BookkeepingInput& in, BookkeepingRules rules);

}  // namespace zevra::server::ingest
