#pragma once
// "stale_context": files read again and again, and context under pressure.
// Keeps a read count per file path for its whole life.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/detector.hpp"

namespace zevra::detectors {

class StaleContextDetector final : public sdk::Detector {
 public:
  /// A path read `max_reads` times or more, or a pressure strictly above
  /// `pressure_threshold`, is reported.
  StaleContextDetector(std::uint32_t max_reads, double pressure_threshold)
      : max_reads_(max_reads), pressure_threshold_(pressure_threshold) {}
  std::uint32_t max_reads() const { return max_reads_; }
  double pressure_threshold() const { return pressure_threshold_; }

  std::string_view name() const override;
  std::string_view description() const override;
  /// Serialised on the read-count lock; counts of earlier calls carry over.
  std::vector<sdk::DetectedIssue> detect(std::string_view agent_id,
                                         std::span<const sdk::Json> observations) const override;

 private:
  std::uint32_t max_reads_;
  double pressure_threshold_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::uint32_t, std::less<>> read_counts_;  // guarded by mutex_
};

}  // namespace zevra::detectors
