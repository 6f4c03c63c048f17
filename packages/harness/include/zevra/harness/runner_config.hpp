#pragma once

#include <stop_token>

namespace zevra::harness {

/// Settings of one harness run.
struct RunnerConfig {
  /// When true, cycles collect no intervention.
  bool dry_run = false;
  /// A stop requested through this token ends the run between two events
  /// with an Internal error "run stopped".
  std::stop_token stop = {};
};

}  // namespace zevra::harness
