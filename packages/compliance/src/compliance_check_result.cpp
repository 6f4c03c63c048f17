/*
 * Serialises a check result, nesting the check's own JSON object and writing each absent optional
 * text as null so all four keys are always present.
 */
#include "zevra/compliance/compliance_check_result.hpp"

namespace zevra::compliance {

namespace {

sdk::Json text_or_null(const std::optional<std::string>& s) { return s ? sdk::Json(*s) : sdk::Json(nullptr); }

}  // namespace

sdk::Json to_json(const ComplianceCheckResult& r) {
  return sdk::Json{{"check", to_json(r.check)},
                   {"passed", r.passed},
                   {"evidence", text_or_null(r.evidence)},
                   {"auditor_notes", text_or_null(r.auditor_notes)}};
}

}  // namespace zevra::compliance
