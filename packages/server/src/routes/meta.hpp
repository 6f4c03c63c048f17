#pragma once
// Self-improvement: the weakness rules applied to one session, shared by the
// meta routes and their tests.

#include <vector>

#include "session/session_state.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::meta {

/// The improvement cycle's weakness instances for one finished session, in
/// rule order (tool error rate, undetected issues, context pressure,
/// intervention gap).
std::vector<sdk::Json> weakness_instances(const SessionState& s);
/// The weakness list's items for one session (tool errors, pressure spike).
std::vector<sdk::Json> weakness_items(const SessionState& s);
/// The rule proposals drawn from one session, each with a new id.
std::vector<sdk::Json> rule_edits(const SessionState& s);

}  // namespace zevra::server::meta
