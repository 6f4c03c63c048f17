// Compliance routes: the supported frameworks, a compliance report for a
// framework and a session id, and a framework's bare checklist. They read no
// application state.

#include <optional>
#include <string>
#include <string_view>

#include "routes/route_table.hpp"
#include "zevra/compliance/checklists.hpp"
#include "zevra/compliance/compliance_report.hpp"

namespace zevra::server {

namespace {

namespace lib = ::zevra::compliance;
using lib::ComplianceFramework;
using sdk::Json;

/// The query of both report routes.
struct ReportQuery {
  std::string framework = "EuAiAct";
  std::string session_id = "unknown";
};

/// The report query; the router has already refused a repeated field.
ReportQuery read_report_query(const RouteCall& call) {
  ReportQuery q;
  if (auto it = call.query.find("framework"); it != call.query.end()) q.framework = it->second;
  if (auto it = call.query.find("session_id"); it != call.query.end()) q.session_id = it->second;
  return q;
}

/// GET reports only on the EU AI Act and SOC 2; POST reaches every framework.
ComplianceFramework framework_for(std::string_view text, bool all_frameworks) {
  if (text == "soc2" || text == "Soc2Type2") return ComplianceFramework::Soc2Type2;
  if (all_frameworks) {
    if (text == "Iso27001") return ComplianceFramework::Iso27001;
    if (text == "Gdpr") return ComplianceFramework::Gdpr;
    if (text == "Hipaa") return ComplianceFramework::Hipaa;
    if (text == "PciDss") return ComplianceFramework::PciDss;
  }
  return ComplianceFramework::EuAiAct;
}

HttpResponse report_reply(RouteCall& call, bool all_frameworks) {
  const ReportQuery q = read_report_query(call);
  return json_reply(lib::to_json(lib::generate_report(framework_for(q.framework, all_frameworks), q.session_id)));
}

HttpResponse list_frameworks(const AppState&, RouteCall&) {
  auto described = [](const char* id, const char* name, const char* description) {
    return Json{{"id", id}, {"name", name}, {"description", description}};
  };
  Json frameworks = Json::array({
      Json{{"id", "EuAiAct"},
           {"name", "EU AI Act"},
           {"articles", Json::array({"Article 14 - Human Oversight", "Article 15 - Record-Keeping"})}},
      Json{{"id", "Soc2Type2"},
           {"name", "SOC 2 Type II"},
           {"criteria", Json::array({"Security", "Availability", "Confidentiality"})}},
      described("Iso27001", "ISO 27001", "Information Security Management"),
      described("Gdpr", "GDPR", "General Data Protection Regulation"),
      described("Hipaa", "HIPAA", "Health Insurance Portability and Accountability Act"),
      described("PciDss", "PCI DSS", "Payment Card Industry Data Security Standard"),
  });
  return json_reply(Json{{"frameworks", std::move(frameworks)}});
}

HttpResponse get_report(const AppState&, RouteCall& call) { return report_reply(call, false); }

// Reads the same query as GET; a request body is ignored.
HttpResponse generate_report(const AppState&, RouteCall& call) { return report_reply(call, true); }

HttpResponse get_checklist(const AppState&, RouteCall& call) {
  std::string_view which;
  if (auto it = call.query.find("framework"); it != call.query.end()) which = it->second;
  if (which == "A14" || which == "EuAiAct-14") return json_reply(lib::to_json(lib::eu_ai_act_article_14_checklist()));
  if (which == "A15" || which == "EuAiAct-15") return json_reply(lib::to_json(lib::eu_ai_act_article_15_checklist()));
  if (which == "soc2" || which == "Soc2Type2") return json_reply(lib::to_json(lib::soc2_checklist()));
  return json_reply(lib::to_json(lib::framework_checklist(ComplianceFramework::EuAiAct)));
}

}  // namespace

std::vector<GroupRoute> compliance_routes() {
  return {
      {"GET", "/api/v1/compliance/frameworks", list_frameworks},
      {"GET", "/api/v1/compliance/report", get_report},
      {"POST", "/api/v1/compliance/report", generate_report},
      {"GET", "/api/v1/compliance/checklist", get_checklist},
  };
}

}  // namespace zevra::server
