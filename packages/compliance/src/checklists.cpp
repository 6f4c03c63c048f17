/*
 * Builds the fixed checklists as fresh vectors on every call, then combines them per framework.
 * framework_checklist is the one place that maps a framework to its checks. The EU AI Act gets the
 * four Article 14 checks followed by the four Article 15 checks, and SOC 2 Type II gets its four
 * checks. The other four frameworks get an empty list, which generate_report then treats as not
 * compliant. Each entry is an aggregate initialiser in field order: id, requirement, feature text,
 * auto-detectable flag.
 */
#include "zevra/compliance/checklists.hpp"

namespace zevra::compliance {

std::vector<ComplianceCheck> eu_ai_act_article_14_checklist() {
  // A14.4 is the only entry in the three lists with the flag false, so it is the one check a
  // report marks as failed.
  return {
      {"A14.1", "Human operators can intervene at any point", "Human gate with pause/approve/reject/override", true},
      {"A14.2", "Clear indicators when AI is operating autonomously",
       "Health score + intervention feed show harness activity", true},
      {"A14.3", "Ability to override AI decisions", "OverrideAction in human gate state machine", true},
      {"A14.4", "Training for human operators", "Audit explainer + session replay for training", false},
  };
}

std::vector<ComplianceCheck> eu_ai_act_article_15_checklist() {
  return {
      {"A15.1", "Complete logs of AI system operation", "Immutable append-only audit trail with hash chain", true},
      {"A15.2", "Records retained for appropriate period", "Configurable retention policies (days/storage limit)",
       true},
      {"A15.3", "Logs available for regulatory inspection",
       "Export to PDF/JSON/CSV. SIEM streaming (Splunk, Elastic)", true},
      {"A15.4", "Tamper-proof audit trail", "SHA-256 hash chain + optional ed25519 signing", true},
  };
}

std::vector<ComplianceCheck> soc2_checklist() {
  return {
      {"SOC2.Security.1", "Logical and physical access controls", "RBAC (Admin/Editor/Viewer/Auditor) + SSO", true},
      {"SOC2.Security.2", "System monitoring and alerting", "16 detectors + PagerDuty/Slack/Discord alerts", true},
      {"SOC2.Availability.1", "System availability monitoring", "Health score + reliability watcher tracks uptime",
       true},
      {"SOC2.Confidentiality.1", "Encryption at rest and in transit", "KMS-encrypted audit trail + TLS everywhere",
       true},
  };
}

std::vector<ComplianceCheck> framework_checklist(ComplianceFramework f) {
  switch (f) {
    case ComplianceFramework::EuAiAct: {
      auto checks = eu_ai_act_article_14_checklist();
      auto a15 = eu_ai_act_article_15_checklist();
      // Appending the moved Article 15 elements after Article 14 gives eight checks in the order
      // A14.1 to A14.4, then A15.1 to A15.4. The report's results and the tests follow this order.
      checks.insert(checks.end(), std::make_move_iterator(a15.begin()), std::make_move_iterator(a15.end()));
      return checks;
    }
    case ComplianceFramework::Soc2Type2:
      return soc2_checklist();
    case ComplianceFramework::Iso27001:
    case ComplianceFramework::Gdpr:
    case ComplianceFramework::Hipaa:
    case ComplianceFramework::PciDss:
      // All four frameworks leave the switch and get the empty list returned below.
      break;
  }
  return {};
}

}  // namespace zevra::compliance
