/*
 * Maps each ComplianceFramework to the fixed text used as its JSON value; each text spells the
 * enumerator's own name.
 */
#include "zevra/compliance/compliance_framework.hpp"

namespace zevra::compliance {

std::string_view framework_name(ComplianceFramework f) noexcept {
  switch (f) {
    case ComplianceFramework::EuAiAct: return "EuAiAct";
    case ComplianceFramework::Soc2Type2: return "Soc2Type2";
    case ComplianceFramework::Iso27001: return "Iso27001";
    case ComplianceFramework::Gdpr: return "Gdpr";
    case ComplianceFramework::Hipaa: return "Hipaa";
    case ComplianceFramework::PciDss: return "PciDss";
  }
  // Reached only for a value outside the six enumerators, such as one cast from another byte; it
  // then reports the first framework's name.
  return "EuAiAct";
}

}  // namespace zevra::compliance
