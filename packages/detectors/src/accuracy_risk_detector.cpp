/*
 * Implements accuracy_risk. A single pass marks whether any observation has the tool "write" and
 * whether any content contains "test". One warning issue is returned only when a write was seen
 * and no test marker was. Order does not matter: a test marker before the write also silences the
 * report.
 */
#include "zevra/detectors/accuracy_risk_detector.hpp"

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view AccuracyRiskDetector::name() const { return "accuracy_risk"; }
std::string_view AccuracyRiskDetector::description() const {
  return "Detects generated code without tests or verification";
}

std::vector<sdk::DetectedIssue> AccuracyRiskDetector::detect(std::string_view agent_id,
                                                             std::span<const sdk::Json> observations) const {
  // "cargo test" and "pytest" both contain "test", so one search covers all three markers.
  bool wrote = false;
  bool tested = false;
  for (const sdk::Json& obs : observations) {
    // Only an exact, case-sensitive "write" counts; when string_member yields no value, the
    // observation adds nothing.
    if (auto tool = detail::string_member(obs, "tool"); tool && *tool == "write") wrote = true;
    if (auto content = detail::string_member(obs, "content"); content && content->find("test") != std::string_view::npos)
      tested = true;
    if (tested) break;  // nothing is reported once a test ran
  }
  // With empty observations nothing was written, so no issue is reported.
  if (!wrote || tested) return {};
  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::AccuracyRisk{{"no_tests"}},
                                      sdk::Severity::Warning, 0.8, "Code generated but no tests executed",
                                      "WriteFile without subsequent test execution", {"nudge"}));
  return issues;
}

}  // namespace zevra::detectors
