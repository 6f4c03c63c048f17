#include "zevra/detectors/deadlock_detector.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view DeadlockDetector::name() const { return "deadlock"; }
std::string_view DeadlockDetector::description() const { return "Detects circular wait between agents"; }

std::vector<sdk::DetectedIssue> DeadlockDetector::detect(std::string_view agent_id,
                                                         std::span<const sdk::Json> observations) const {
  // waiting agent -> (awaited agent, wait in seconds); the last observation wins.
  std::map<std::string_view, std::pair<std::string_view, std::uint64_t>, std::less<>> waits;
  for (const sdk::Json& obs : observations) {
    auto waiting = detail::string_member(obs, "waiting_agent");
    auto awaited = detail::string_member(obs, "waiting_for");
    auto secs = detail::count_member(obs, "wait_duration_secs");
    if (waiting && awaited && secs) waits[*waiting] = {*awaited, *secs};
  }

  std::vector<sdk::DetectedIssue> issues;
  for (const auto& [a, entry] : waits) {
    const auto& [b, secs] = entry;
    if (secs < timeout_secs_) continue;
    auto other = waits.find(b);
    if (other == waits.end() || other->second.first != a) continue;
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::Deadlock{{std::string(a), std::string(b)}, secs}, sdk::Severity::Error, 1.0,
        fmt::format("Deadlock: {}↔{} ({}s)", a, b, secs), fmt::format("Circular wait {}s", secs), {"reroute"}));
  }
  return issues;
}

}  // namespace zevra::detectors
