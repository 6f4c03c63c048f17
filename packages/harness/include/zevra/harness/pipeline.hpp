#pragma once
// The analysis state of one monitored run: event history, plug-ins, and the
// record of every cycle run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zevra/harness/event_bus.hpp"
#include "zevra/harness/plugin_registry.hpp"
#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/strategy_result.hpp"

namespace zevra::harness {

/// What one cycle did.
struct PipelineCycle {
  /// The last intervention collected; absent when none (always in dry-run mode).
  std::optional<sdk::Intervention> intervention;
  /// How many observations the cycle's observers made. The observations
  /// themselves are released once the detectors have seen them: nothing reads
  /// them later, and keeping thousands per cycle made long runs exhaust memory.
  std::size_t observation_count = 0;
  std::vector<sdk::DetectedIssue> detections;
  /// One per answered detection, in detection order.
  std::vector<sdk::StrategyResult> strategy_results;
  std::uint64_t elapsed_us = 0;
};

struct PipelineStats {
  std::uint64_t total_cycles = 0;
  std::uint64_t total_detections = 0;
  /// Cycles that collected at least one intervention.
  std::uint64_t intervention_cycles = 0;
  /// Mean cycle time in whole microseconds (0 without cycles).
  std::uint64_t avg_cycle_us = 0;

  friend bool operator==(const PipelineStats&, const PipelineStats&) = default;
};

/// The statistics of a list of cycle records.
PipelineStats summarize(std::span<const PipelineCycle> cycles);

class Pipeline {
 public:
  Pipeline(std::shared_ptr<const PluginRegistry> registry, bool dry_run);

  /// Adds a copy of the event to the history.
  void feed(const sdk::AgentEvent& event) { bus_.dispatch(event); }
  void feed(sdk::AgentEvent&& event) { bus_.dispatch(std::move(event)); }

  /// One pass: every observer over the whole history, every detector over
  /// this cycle's observations, each detection offered to the strategies in
  /// order until one answers. Returns the interventions collected (none in
  /// dry-run mode) and records the cycle.
  std::vector<sdk::Intervention> cycle(std::string_view agent_id);

  PipelineStats stats() const { return summarize(cycles_); }

  const EventBus& bus() const { return bus_; }
  const std::vector<PipelineCycle>& cycles() const { return cycles_; }
  const PluginRegistry& registry() const { return *registry_; }
  bool dry_run() const { return dry_run_; }

 private:
  EventBus bus_;
  std::vector<PipelineCycle> cycles_;
  /// The current cycle's observations; kept between cycles only for its capacity.
  std::vector<sdk::Json> observations_;
  std::shared_ptr<const PluginRegistry> registry_;
  bool dry_run_;
};

}  // namespace zevra::harness
