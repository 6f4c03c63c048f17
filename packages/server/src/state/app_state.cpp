/*
 * Builds the application state from a given store and default harness configuration.
 */
#include "state/app_state.hpp"

#include <utility>

namespace zevra::server {

AppState AppState::make(SessionStore store) {
  return AppState{std::move(store), SharedHarnessConfig(HarnessConfigState::defaults())};
}

}  // namespace zevra::server
