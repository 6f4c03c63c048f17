#pragma once
// A copy of a session record's data, for building reports outside the
// store's lock.
//
//   SessionSnapshot snap;
//   {
//     auto sessions = store.read();                 // shared lock, short
//     auto it = sessions->find(id);
//     if (it != sessions->end()) snap = snapshot_of(it->second);
//   }
//   sdk::Json doc = sessions::build_analysis(snap, sdk::Timestamp::now());
//
// The record is move-only for its channels. The snapshot is its SessionData
// as it is (not the bookkeeping the writer and the built-in checks keep beside
// it), and its event ring and hook names as vectors: the builders take
// spans of those lists and walk them several times, and a vector copy of a
// deque takes one allocation where a deque copy takes one per few events.

#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "session/session_state.hpp"

namespace zevra::server {

struct SessionSnapshot : SessionData {
  std::vector<sdk::AgentEvent> events;  // oldest first
  std::vector<std::string> hook_names;  // as recorded, may be shorter than events
};

/// Copies the data of `s` (everything but its channels). Call it under the
/// store's lock (read or write); the copy needs no lock afterwards.
inline SessionSnapshot snapshot_of(const SessionState& s) {
  return SessionSnapshot{s, {s.events.begin(), s.events.end()}, {s.hook_names.begin(), s.hook_names.end()}};
}

}  // namespace zevra::server
