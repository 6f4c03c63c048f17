#include "zevra/detectors/stale_context_detector.hpp"

#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view StaleContextDetector::name() const { return "stale_context"; }
std::string_view StaleContextDetector::description() const {
  return "Detects duplicate file reads and high context pressure";
}

std::vector<sdk::DetectedIssue> StaleContextDetector::detect(std::string_view agent_id,
                                                             std::span<const sdk::Json> observations) const {
  std::vector<sdk::DetectedIssue> issues;
  const std::uint64_t twice = 2 * std::uint64_t{max_reads_};
  // Neighbouring observations often carry the very same pressure (it only
  // moves when a file is read), so the two texts of the last one are kept
  // and copied instead of formatted again. Matched on the exact bits.
  std::uint64_t texts_for = 0;
  std::string description_text;
  std::string evidence_text;
  std::lock_guard lock(mutex_);
  for (const sdk::Json& obs : observations) {
    if (auto path = detail::string_member(obs, "file_path")) {
      auto it = read_counts_.find(*path);
      if (it == read_counts_.end()) it = read_counts_.emplace(std::string(*path), 0).first;
      it->second = detail::increment_u32(it->second);
      const std::uint32_t count = it->second;
      if (count >= max_reads_) {
        const sdk::Severity severity = count < twice ? sdk::Severity::Warning : sdk::Severity::Error;
        const double confidence =
            detail::min_of(static_cast<double>(count) / static_cast<double>(max_reads_), 1.0);
        issues.push_back(detail::make_issue(
            agent_id, sdk::IssueCategory::StaleContext{std::string(*path), 0.0, count}, severity, confidence,
            fmt::format("File '{}' read {} times — context may be stale", *path, count),
            fmt::format("File read {} times", count), {"compact", "nudge"}));
      }
    }
    if (auto pressure = detail::number_member(obs, "context_pressure")) {
      const double p = *pressure;
      if (p > pressure_threshold_) {
        const sdk::Severity severity = p > 0.95 ? sdk::Severity::Error : sdk::Severity::Warning;
        if (description_text.empty() || std::bit_cast<std::uint64_t>(p) != texts_for) {
          description_text = fmt::format("Context pressure at {:.0f}% — compaction needed", p * 100.0);
          evidence_text = fmt::format("Context pressure: {:.0f}%", p * 100.0);
          texts_for = std::bit_cast<std::uint64_t>(p);
        }
        issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::StaleContext{"n/a", p, 0}, severity,
                                            detail::min_of(p, 1.0), description_text, evidence_text,
                                            {"compact"}));
      }
    }
  }
  return issues;
}

}  // namespace zevra::detectors
