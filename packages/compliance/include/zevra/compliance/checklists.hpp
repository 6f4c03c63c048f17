#pragma once
// The fixed compliance checklists. Each call builds a new list.

#include <vector>

#include "zevra/compliance/compliance_check.hpp"
#include "zevra/compliance/compliance_framework.hpp"

namespace zevra::compliance {

/// EU AI Act Article 14 (human oversight): A14.1 to A14.4.
std::vector<ComplianceCheck> eu_ai_act_article_14_checklist();
/// EU AI Act Article 15 (record-keeping): A15.1 to A15.4.
std::vector<ComplianceCheck> eu_ai_act_article_15_checklist();
/// SOC 2: security, availability and confidentiality checks.
std::vector<ComplianceCheck> soc2_checklist();

/// The checks of a framework: Article 14 then Article 15 for the EU AI Act,
/// the SOC 2 list for SOC 2 Type II, none for the other four.
std::vector<ComplianceCheck> framework_checklist(ComplianceFramework f);

}  // namespace zevra::compliance
