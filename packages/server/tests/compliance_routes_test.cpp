/*
 * Table-driven tests of the compliance routes. Each row sends a request through the router and
 * compares the reply with text built by report() or the kEu and kSoc2 id lists. Before comparing,
 * summarise() drops the time stamp and cuts each check down to its id. summarise also asserts the
 * shape of every check it cuts, so the short expected strings still cover the full reply. The same
 * table runs against an empty and a seeded app, so the replies must not depend on stored sessions.
 * Separate tests pin one full report and the refused methods.
 */
#include <gtest/gtest.h>

#include <string>

#include "management_routes_support.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::server {
namespace {

using namespace testing;
using sdk::Json;

// Every report result must carry exactly this evidence text.
constexpr const char* kEvidence = "Zevra audit trail automatically captures this evidence.";

/// The reply with each report result or checklist item cut down to its check
/// id and "generated_at" taken out, after checking what was cut.
Json summarise(Json body) {
  // With results true, items are report results that wrap a "check" object; with false they are
  // checklist entries that are the checks themselves.
  auto check_ids = [](const Json& items, bool results) {
    Json ids = Json::array();
    for (const Json& item : items) {
      const Json& check = results ? item.at("check") : item;
      EXPECT_EQ(check.size(), 4u);
      EXPECT_TRUE(check.at("auto_detectable").is_boolean());
      EXPECT_TRUE(check.at("requirement").is_string() && check.at("zevra_feature").is_string());
      if (results) {
        EXPECT_EQ(item.size(), 4u);
        // A result passes exactly when its check is auto-detectable, which is why the EU AI Act
        // reports below are never compliant and the SOC 2 ones always are.
        EXPECT_EQ(item.at("passed"), check.at("auto_detectable"));
        EXPECT_EQ(item.at("evidence"), kEvidence);
        EXPECT_TRUE(item.at("auditor_notes").is_null());
      }
      ids.push_back(check.at("id"));
    }
    return ids;
  };
  // Checklists come back as bare arrays and reports as objects with generated_at; anything else,
  // such as the frameworks listing, is returned unchanged.
  if (body.is_array()) return check_ids(body, false);
  if (body.is_object() && body.contains("generated_at")) {
    const std::string at = body.at("generated_at").get<std::string>();
    EXPECT_TRUE(sdk::parse_rfc3339(at)) << at;
    // The time must parse as RFC 3339 and be written with a +00:00 offset rather than Z.
    EXPECT_TRUE(at.ends_with("+00:00")) << at;
    // Removing the time stamp is what lets the rest of the report be compared as exact text.
    body.erase("generated_at");
    body["checks"] = check_ids(body.at("checks"), true);
  }
  return body;
}

struct Row {
  const char* method;
  const char* target;
  const char* body;  // sent as JSON when not null
  unsigned status;
  // For a 200 reply this is compared with the summarised JSON text; for other statuses with the
  // raw body.
  std::string expected;  // the summarised reply, or the exact text for non-JSON replies
};

constexpr const char* kEu =
    R"(["A14.1","A14.2","A14.3","A14.4","A15.1","A15.2","A15.3","A15.4"])";
constexpr const char* kSoc2 = R"(["SOC2.Security.1","SOC2.Security.2","SOC2.Availability.1","SOC2.Confidentiality.1"])";

std::string report(const char* framework, const char* session, const char* checks, bool compliant) {
  // Keys are written in the order checks, framework, overall_compliant, session_id, the order the
  // summarised reply is expected to print in.
  return std::string(R"({"checks":)") + checks + R"(,"framework":")" + framework + R"(","overall_compliant":)" +
         (compliant ? "true" : "false") + R"(,"session_id":")" + session + R"("})";
}

void run_table(const Router& router) {
  const std::string frameworks =
      R"({"frameworks":[)"
      R"({"articles":["Article 14 - Human Oversight","Article 15 - Record-Keeping"],"id":"EuAiAct","name":"EU AI Act"},)"
      R"({"criteria":["Security","Availability","Confidentiality"],"id":"Soc2Type2","name":"SOC 2 Type II"},)"
      R"({"description":"Information Security Management","id":"Iso27001","name":"ISO 27001"},)"
      R"({"description":"General Data Protection Regulation","id":"Gdpr","name":"GDPR"},)"
      R"({"description":"Health Insurance Portability and Accountability Act","id":"Hipaa","name":"HIPAA"},)"
      R"({"description":"Payment Card Industry Data Security Standard","id":"PciDss","name":"PCI DSS"}]})";
  // A report with no session_id names the session "unknown", and one with no framework reports on
  // the EU AI Act.
  const std::string eu_unknown = report("EuAiAct", "unknown", kEu, false);
  const std::string eu_s1 = report("EuAiAct", "s1", kEu, false);
  const std::string soc2_s1 = report("Soc2Type2", "s1", kSoc2, true);
  // Framework matching is exact: on GET only soc2 and Soc2Type2 select SOC 2, while SOC2, Gdpr,
  // PciDss and an empty value fall back to the EU AI Act. Query values are percent-decoded, with +
  // as a space, so a%20b+c%2Bd becomes "a b c+d". Duplicates are found after decoding, so
  // frame%77ork counts as framework. A14 or EuAiAct-14 narrows the checklist to article 14.
  const Row rows[] = {
      {"GET", "/api/v1/compliance/frameworks", nullptr, 200, frameworks},
      // GET reports on the EU AI Act and SOC 2 only.
      {"GET", "/api/v1/compliance/report", nullptr, 200, eu_unknown},
      {"GET", "/api/v1/compliance/report?framework=soc2&session_id=s1", nullptr, 200, soc2_s1},
      {"GET", "/api/v1/compliance/report?session_id=s1&framework=Soc2Type2", nullptr, 200, soc2_s1},
      {"GET", "/api/v1/compliance/report?framework=Gdpr&session_id=s1", nullptr, 200, eu_s1},
      {"GET", "/api/v1/compliance/report?framework=PciDss&session_id=s1", nullptr, 200, eu_s1},
      {"GET", "/api/v1/compliance/report?framework=SOC2&session_id=s1", nullptr, 200, eu_s1},
      {"GET", "/api/v1/compliance/report?framework=&session_id=s1&other=x", nullptr, 200, eu_s1},
      // A present, empty session id is kept; the id is not looked up.
      {"GET", "/api/v1/compliance/report?session_id=", nullptr, 200, report("EuAiAct", "", kEu, false)},
      {"GET", "/api/v1/compliance/report?session_id=sess-a", nullptr, 200,
       report("EuAiAct", "sess-a", kEu, false)},
      {"GET", "/api/v1/compliance/report?session_id=a%20b+c%2Bd", nullptr, 200,
       report("EuAiAct", "a b c+d", kEu, false)},
      // POST reaches every framework; one without checks is not compliant.
      {"POST", "/api/v1/compliance/report?framework=Gdpr&session_id=s1", nullptr, 200,
       report("Gdpr", "s1", "[]", false)},
      {"POST", "/api/v1/compliance/report?framework=Iso27001&session_id=s1", nullptr, 200,
       report("Iso27001", "s1", "[]", false)},
      {"POST", "/api/v1/compliance/report?framework=Hipaa&session_id=s1", nullptr, 200,
       report("Hipaa", "s1", "[]", false)},
      {"POST", "/api/v1/compliance/report?framework=PciDss&session_id=s1", nullptr, 200,
       report("PciDss", "s1", "[]", false)},
      {"POST", "/api/v1/compliance/report?framework=soc2&session_id=s1", nullptr, 200, soc2_s1},
      {"POST", "/api/v1/compliance/report?framework=SOC2&session_id=s1", nullptr, 200, eu_s1},
      {"POST", "/api/v1/compliance/report", nullptr, 200, eu_unknown},
      // The body is not read.
      {"POST", "/api/v1/compliance/report?framework=soc2&session_id=s1", R"({"framework":"Gdpr"})", 200,
       soc2_s1},
      {"POST", "/api/v1/compliance/report?framework=soc2&session_id=s1", "not json", 200, soc2_s1},
      // The report fields may not repeat; other keys may.
      {"GET", "/api/v1/compliance/report?framework=Gdpr&framework=soc2", nullptr, 400,
       "Failed to deserialize query string: duplicate field `framework`"},
      {"POST", "/api/v1/compliance/report?session_id=a&x=1&session_id=b", nullptr, 400,
       "Failed to deserialize query string: duplicate field `session_id`"},
      {"GET", "/api/v1/compliance/report?framework=soc2&frame%77ork=Gdpr", nullptr, 400,
       "Failed to deserialize query string: duplicate field `framework`"},
      {"GET", "/api/v1/compliance/report?x=1&x=2&session_id=s1", nullptr, 200, eu_s1},
      // Checklists: a bare array.
      {"GET", "/api/v1/compliance/checklist", nullptr, 200, kEu},
      {"GET", "/api/v1/compliance/checklist?framework=EuAiAct", nullptr, 200, kEu},
      {"GET", "/api/v1/compliance/checklist?framework=SOC2", nullptr, 200, kEu},
      {"GET", "/api/v1/compliance/checklist?framework=soc2", nullptr, 200, kSoc2},
      {"GET", "/api/v1/compliance/checklist?framework=Soc2Type2", nullptr, 200, kSoc2},
      {"GET", "/api/v1/compliance/checklist?framework=A14", nullptr, 200, R"(["A14.1","A14.2","A14.3","A14.4"])"},
      {"GET", "/api/v1/compliance/checklist?framework=EuAiAct-14", nullptr, 200,
       R"(["A14.1","A14.2","A14.3","A14.4"])"},
      {"GET", "/api/v1/compliance/checklist?framework=A15", nullptr, 200, R"(["A15.1","A15.2","A15.3","A15.4"])"},
      {"GET", "/api/v1/compliance/checklist?framework=EuAiAct-15", nullptr, 200,
       R"(["A15.1","A15.2","A15.3","A15.4"])"},
      // The checklist query is a plain map: the last value counts.
      {"GET", "/api/v1/compliance/checklist?framework=A14&framework=soc2", nullptr, 200, kSoc2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target);
    // A null body is sent as an empty one.
    const std::string body = row.body ? row.body : "";
    // Only a body starting with '{' is labelled JSON. The "not json" row goes as text/plain and
    // still gets the report, because the body is never read.
    const char* type = body.starts_with('{') ? "application/json" : "text/plain";
    HttpResponse r = router.handle(make_request(row.method, row.target, body, type));
    EXPECT_EQ(r.status, row.status);
    // Error replies are plain text, compared whole and not parsed as JSON.
    if (row.status != 200) {
      EXPECT_EQ(r.body, row.expected);
      continue;
    }
    EXPECT_EQ(*r.header("content-type"), "application/json");
    EXPECT_EQ(sdk::to_json_text(summarise(reply_json(r))), row.expected);
  }
}

TEST(ComplianceRoutesTest, EveryRouteOnEmptyAndSeededStores) {
  // Runs the whole table once against an empty store and once against a seeded one.
  for (App app : {empty_app(), seeded_app()}) run_table(*app.router);
}

TEST(ComplianceRoutesTest, ReportReplyIsExact) {
  App app = empty_app();
  HttpResponse r = app.router->handle(make_request("GET", "/api/v1/compliance/report?framework=soc2&session_id=x"));
  Json body = reply_json(r);
  body["generated_at"] = "T";
  EXPECT_EQ(sdk::to_json_text(body),
            R"({"checks":[)"
            R"({"auditor_notes":null,"check":{"auto_detectable":true,"id":"SOC2.Security.1","requirement":"Logical and physical access controls","zevra_feature":"RBAC (Admin/Editor/Viewer/Auditor) + SSO"},"evidence":"Zevra audit trail automatically captures this evidence.","passed":true},)"
            R"({"auditor_notes":null,"check":{"auto_detectable":true,"id":"SOC2.Security.2","requirement":"System monitoring and alerting","zevra_feature":"16 detectors + PagerDuty/Slack/Discord alerts"},"evidence":"Zevra audit trail automatically captures this evidence.","passed":true},)"
            R"({"auditor_notes":null,"check":{"auto_detectable":true,"id":"SOC2.Availability.1","requirement":"System availability monitoring","zevra_feature":"Health score + reliability watcher tracks uptime"},"evidence":"Zevra audit trail automatically captures this evidence.","passed":true},)"
            R"({"auditor_notes":null,"check":{"auto_detectable":true,"id":"SOC2.Confidentiality.1","requirement":"Encryption at rest and in transit","zevra_feature":"KMS-encrypted audit trail + TLS everywhere"},"evidence":"Zevra audit trail automatically captures this evidence.","passed":true}],)"
            R"("framework":"Soc2Type2","generated_at":"T","overall_compliant":true,"session_id":"x"})");
}

TEST(ComplianceRoutesTest, OtherMethodsAreNotAllowed) {
  App app = empty_app();
  HttpResponse r = app.router->handle(make_request("DELETE", "/api/v1/compliance/report"));
  EXPECT_EQ(r.status, 405u);
  // The report route accepts HEAD alongside its GET and POST.
  EXPECT_EQ(*r.header("allow"), "GET,HEAD,POST");
  // The frameworks listing is GET only, so POST there is refused too.
  EXPECT_EQ(app.router->handle(make_request("POST", "/api/v1/compliance/frameworks")).status, 405u);
}

}  // namespace
}  // namespace zevra::server
