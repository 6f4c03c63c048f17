/*
 * Builds a ComplianceReport by turning each check from framework_checklist into a result, and
 * serialises reports to JSON. A result's pass depends only on the check's auto-detectable flag.
 * Every result gets the same evidence sentence and no auditor notes. The verdict needs at least
 * one check, with all of them passed. The session id is stored as given, and the timestamp is read
 * from the clock after the checks are built.
 */
#include "zevra/compliance/compliance_report.hpp"

#include <algorithm>

#include "zevra/compliance/checklists.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::compliance {

sdk::Json to_json(const ComplianceReport& r) {
  sdk::Json checks = sdk::Json::array();
  // Each result goes through its own to_json, so every nested result keeps its null-filled keys.
  for (const auto& c : r.checks) checks.push_back(to_json(c));
  return sdk::Json{{"framework", std::string(framework_name(r.framework))},
                   {"session_id", r.session_id},
                   {"generated_at", r.generated_at},
                   {"checks", std::move(checks)},
                   {"overall_compliant", r.overall_compliant}};
}

ComplianceReport generate_report(ComplianceFramework framework, std::string_view session_id) {
  ComplianceReport report;
  report.framework = framework;
  for (auto& check : framework_checklist(framework)) {
    ComplianceCheckResult result;
    // The flag is read before the check is moved into the result below, so the verdict never
    // depends on a moved-from check.
    result.passed = check.auto_detectable;
    result.check = std::move(check);
    result.evidence = std::string(kEvidenceText);
    report.checks.push_back(std::move(result));
  }
  // No check is no evidence: a framework without a checklist is not compliant.
  report.overall_compliant = !report.checks.empty() &&
                             std::all_of(report.checks.begin(), report.checks.end(),
                                         [](const ComplianceCheckResult& r) { return r.passed; });
  report.session_id = std::string(session_id);
  // The UtcSuffix::PlusZero choice makes the stamp end in "+00:00" rather than "Z", as the header
  // promises.
  report.generated_at = sdk::to_rfc3339(sdk::Timestamp::now(), sdk::UtcSuffix::PlusZero);
  return report;
}

}  // namespace zevra::compliance
