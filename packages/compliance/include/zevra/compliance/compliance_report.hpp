#pragma once
// A compliance report for one framework and one session id.
//
// The report is judged from the framework's checklist alone: a check passes
// exactly when the system detects it by itself. The session id is copied, not
// looked up.

#include <string>
#include <string_view>
#include <vector>

#include "zevra/compliance/compliance_check_result.hpp"
#include "zevra/compliance/compliance_framework.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::compliance {

/// The evidence sentence every result carries.
inline constexpr std::string_view kEvidenceText = "Zevra audit trail automatically captures this evidence.";

struct ComplianceReport {
  ComplianceFramework framework = ComplianceFramework::EuAiAct;
  std::string session_id;
  std::string generated_at;  // RFC 3339, UTC, "+00:00"
  std::vector<ComplianceCheckResult> checks;
  bool overall_compliant = false;
};

/// {"checks", "framework", "generated_at", "overall_compliant", "session_id"}.
sdk::Json to_json(const ComplianceReport& r);

/// A new report, generated now. A framework without checks is not compliant:
/// an empty checklist is no evidence.
ComplianceReport generate_report(ComplianceFramework framework, std::string_view session_id);

}  // namespace zevra::compliance
