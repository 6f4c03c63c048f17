#pragma once

namespace zevra::harness {

/// Settings of one harness run.
struct RunnerConfig {
  /// When true, cycles collect no intervention.
  bool dry_run = false;
};

}  // namespace zevra::harness
