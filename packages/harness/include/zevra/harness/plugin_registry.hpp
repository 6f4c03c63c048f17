#pragma once
// The plug-ins of one analysis setup: observers and detectors by name,
// strategies in the order they are asked (descending priority).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zevra/sdk/detector.hpp"
#include "zevra/sdk/observer.hpp"
#include "zevra/sdk/strategy.hpp"

namespace zevra::harness {

class PluginRegistry {
 public:
  PluginRegistry() = default;

  /// Keys the observer by its name(); an observer already under that name is replaced.
  void register_observer(std::shared_ptr<sdk::Observer> observer);
  /// Keys the detector by its name(); a detector already under that name is replaced.
  void register_detector(std::shared_ptr<sdk::Detector> detector);
  /// Appends the strategy and keeps the list in descending priority; equal
  /// priorities stay in registration order. Duplicates are kept.
  void register_strategy(std::shared_ptr<sdk::Strategy> strategy);
  /// As register_strategy for each of `strategies` in turn, sorting once.
  void register_strategies(std::vector<std::shared_ptr<sdk::Strategy>> strategies);

  /// The registered observers, one per name (registration order of the names).
  std::vector<std::shared_ptr<sdk::Observer>> observers() const;
  /// The registered detectors, one per name (registration order of the names).
  std::vector<std::shared_ptr<sdk::Detector>> detectors() const;
  /// The strategies in the order they are asked.
  const std::vector<std::shared_ptr<sdk::Strategy>>& strategies() const { return strategies_; }

  std::size_t observer_count() const { return observers_.size(); }
  std::size_t detector_count() const { return detectors_.size(); }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<sdk::Observer>>> observers_;
  std::vector<std::pair<std::string, std::shared_ptr<sdk::Detector>>> detectors_;
  std::vector<std::shared_ptr<sdk::Strategy>> strategies_;
};

}  // namespace zevra::harness
