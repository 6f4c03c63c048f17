#include "zevra/harness/pipeline.hpp"

#include <algorithm>
#include <chrono>

namespace zevra::harness {

PipelineStats summarize(std::span<const PipelineCycle> cycles) {
  PipelineStats s;
  std::uint64_t elapsed_sum = 0;
  for (const auto& c : cycles) {
    ++s.total_cycles;
    s.total_detections += c.detections.size();
    if (c.intervention) ++s.intervention_cycles;
    elapsed_sum = sdk::saturating_add(elapsed_sum, c.elapsed_us);
  }
  s.avg_cycle_us = elapsed_sum / std::max<std::uint64_t>(s.total_cycles, 1);
  return s;
}

Pipeline::Pipeline(std::shared_ptr<const PluginRegistry> registry, bool dry_run)
    : registry_(registry ? std::move(registry) : std::make_shared<const PluginRegistry>()), dry_run_(dry_run) {}

std::vector<sdk::Intervention> Pipeline::cycle(std::string_view agent_id) {
  const auto start = std::chrono::steady_clock::now();
  PipelineCycle record;
  std::vector<sdk::Intervention> interventions;
  // The previous cycle saw nearly the same history, so its counts are a good
  // first capacity: the lists then rarely grow (and reallocate) mid-cycle.
  observations_.clear();
  if (!cycles_.empty()) {
    record.detections.reserve(cycles_.back().detections.size());
    record.strategy_results.reserve(cycles_.back().strategy_results.size());
  }

  // Observe: every observer over the whole history, oldest event first.
  for (const auto& observer : registry_->observers()) {
    for (const auto& event : bus_.history()) {
      if (auto observation = observer->observe(event)) observations_.push_back(std::move(*observation));
    }
  }

  // Detect: every detector over this cycle's observations.
  for (const auto& detector : registry_->detectors()) {
    auto issues = detector->detect(agent_id, observations_);
    for (auto& issue : issues) record.detections.push_back(std::move(issue));
  }
  record.observation_count = observations_.size();
  observations_.clear();

  // Answer: the first strategy, in order, that answers takes the detection.
  const auto& strategies = registry_->strategies();
  for (const auto& detection : record.detections) {
    for (const auto& strategy : strategies) {
      auto answer = strategy->evaluate(detection);
      if (!answer) continue;
      if (!dry_run_) interventions.push_back(answer->intervention);
      record.strategy_results.push_back(std::move(*answer));
      break;
    }
  }

  if (!interventions.empty()) record.intervention = interventions.back();
  record.elapsed_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  cycles_.push_back(std::move(record));
  return interventions;
}

}  // namespace zevra::harness
