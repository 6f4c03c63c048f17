#pragma once
// The shared map of every session the server keeps.
//
//   SessionStore store = new_store();
//   {
//     auto r = store.read();                       // shared lock
//     if (auto it = r->find(id); it != r->end()) rx = it->second.event_tx.subscribe();
//   }
//   store.with_write([&](SessionMap& m) { m.insert_or_assign(id, SessionState(id, task, kind, preset)); });
//
// One reader-writer lock guards the whole map and every record in it. Hold
// the lock only in short synchronous sections (see shared_rw.hpp); send on a
// record's `event_tx` while holding the write lock so listeners see events in
// stored order. The map's iteration order is unspecified and differs between
// processes (its hash is seeded at random per process): readers that list
// sessions in an order sort them themselves.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "session/session_state.hpp"
#include "session/shared_rw.hpp"

namespace zevra::server {

/// Hash of session ids, keyed by a random per-process seed.
struct SessionIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};

struct SessionIdEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using SessionMap = std::unordered_map<std::string, SessionState, SessionIdHash, SessionIdEqual>;

/// A shared handle: copies reach the same map and lock.
using SessionStore = SharedRw<SessionMap>;

/// A new, empty store.
SessionStore new_store();

}  // namespace zevra::server
