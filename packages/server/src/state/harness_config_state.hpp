#pragma once
// The live harness configuration: which plug-ins ingestion may run for live
// sessions, and the dry-run switch. Starts from the defaults at every server
// start; never saved.

#include <string>
#include <string_view>
#include <vector>

#include "session/shared_rw.hpp"

namespace zevra::server {

struct HarnessConfigState {
  std::string preset;                    // "claude-code"
  std::vector<std::string> observers;    // the 12 built-in observer names
  std::vector<std::string> detectors;    // the 16 built-in detector names
  std::vector<std::string> strategies;   // the 14 built-in strategy names
  bool dry_run = false;

  /// The defaults: preset "claude-code", every built-in plug-in enabled in
  /// the catalogue order, dry-run off.
  static HarnessConfigState defaults();

  friend bool operator==(const HarnessConfigState&, const HarnessConfigState&) = default;
};

/// Enables a plug-in name: appends it at the end unless it is already listed.
void enable_plugin(std::vector<std::string>& list, std::string_view name);
/// Disables a plug-in name: removes every occurrence.
void disable_plugin(std::vector<std::string>& list, std::string_view name);

/// Shared handle to the live configuration behind its own reader-writer lock.
/// Lock order: the session store's lock before this one, never the reverse.
using SharedHarnessConfig = SharedRw<HarnessConfigState>;

}  // namespace zevra::server
