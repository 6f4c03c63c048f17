#pragma once
// The outcome of one compliance check.

#include <optional>
#include <string>

#include "zevra/compliance/compliance_check.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::compliance {

struct ComplianceCheckResult {
  ComplianceCheck check;
  bool passed = false;
  std::optional<std::string> evidence;
  std::optional<std::string> auditor_notes;
};

/// {"auditor_notes", "check", "evidence", "passed"}; absent texts are null.
sdk::Json to_json(const ComplianceCheckResult& r);

}  // namespace zevra::compliance
