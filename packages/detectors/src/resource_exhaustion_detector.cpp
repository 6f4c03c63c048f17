#include "zevra/detectors/resource_exhaustion_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view ResourceExhaustionDetector::name() const { return "resource_exhaustion"; }
std::string_view ResourceExhaustionDetector::description() const { return "Detects disk/memory/network exhaustion"; }

std::vector<sdk::DetectedIssue> ResourceExhaustionDetector::detect(std::string_view agent_id,
                                                                   std::span<const sdk::Json> observations) const {
  std::vector<sdk::DetectedIssue> issues;
  for (const sdk::Json& obs : observations) {
    auto resource = detail::string_member(obs, "resource");
    auto usage = detail::number_member(obs, "usage_pct");
    if (!resource || !usage) continue;
    const double u = *usage;  // a percentage, 0 to 100
    const double limit = *resource == "disk" ? disk_threshold_pct_ : other_threshold_pct_;
    if (!(u > limit)) continue;
    const sdk::Severity severity = u / 100.0 > 0.95 ? sdk::Severity::Error : sdk::Severity::Warning;
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::ResourceExhaustion{std::string(*resource), u}, severity,
        detail::min_of(u / limit, 1.0), fmt::format("{} usage at {:.0f}%", *resource, u),
        fmt::format("{}: {:.0f}%", *resource, u), {"compact", "pause"}));
  }
  return issues;
}

}  // namespace zevra::detectors
