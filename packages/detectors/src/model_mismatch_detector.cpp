#include "zevra/detectors/model_mismatch_detector.hpp"

#include <fmt/format.h>

#include "detector_support.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::detectors {

namespace {

constexpr std::string_view kComplexityWords[] = {"refactor",  "architecture", "security", "migrate",
                                                 "implement", "design",       "optimize"};
constexpr std::string_view kCheapModelMarkers[] = {"haiku", "flash", "mini"};

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view ModelMismatchDetector::name() const { return "model_mismatch"; }
std::string_view ModelMismatchDetector::description() const { return "Detects wrong model for task complexity"; }

std::vector<sdk::DetectedIssue> ModelMismatchDetector::detect(std::string_view agent_id,
                                                              std::span<const sdk::Json> observations) const {
  for (const sdk::Json& obs : observations) {
    auto task = detail::string_member(obs, "task");
    if (!task) continue;
    auto model = detail::string_member(obs, "model");
    if (!model) continue;
    // The model test is case-sensitive; the task test ignores case.
    if (!contains_any(*model, kCheapModelMarkers)) continue;
    if (!contains_any(sdk::to_lower(*task), kComplexityWords)) continue;
    std::vector<sdk::DetectedIssue> issues;
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::ModelMismatch{"complex", std::string(*model), "claude-sonnet-4-6"},
        sdk::Severity::Warning, 0.85, fmt::format("Complex task '{}' assigned to cheap model {}", *task, *model),
        fmt::format("Task complexity mismatch: {} on {}", *task, *model), {"escalate"}));
    return issues;
  }
  return {};
}

}  // namespace zevra::detectors
