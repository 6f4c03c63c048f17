#pragma once
// The router's shared application state. Copies share the same store and
// configuration; each request handler gets a copy.

#include "state/harness_config_state.hpp"
#include "session/store.hpp"

namespace zevra::server {

struct AppState {
  SessionStore session_store;
  SharedHarnessConfig harness_config;

  /// The state for one server run: the given store and the default harness
  /// configuration.
  static AppState make(SessionStore store);
};

}  // namespace zevra::server
