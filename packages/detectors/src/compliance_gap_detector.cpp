#include "zevra/detectors/compliance_gap_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view ComplianceGapDetector::name() const { return "compliance_gap"; }
std::string_view ComplianceGapDetector::description() const {
  return "Detects skipped human gates, audit gaps, PII exposure";
}

std::vector<sdk::DetectedIssue> ComplianceGapDetector::detect(std::string_view agent_id,
                                                              std::span<const sdk::Json> observations) const {
  std::vector<sdk::DetectedIssue> issues;
  for (const sdk::Json& obs : observations) {
    auto gap = detail::string_member(obs, "compliance_gap");
    if (!gap) continue;  // an empty text still names a gap
    issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::ComplianceGap{std::string(*gap)},
                                        sdk::Severity::Critical, 1.0, fmt::format("Compliance gap: {}", *gap),
                                        fmt::format("Gap detected: {}", *gap),
                                        {"circuit_break", "pause", "quarantine"}));
  }
  return issues;
}

}  // namespace zevra::detectors
