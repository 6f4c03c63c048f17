/*
 * Pins the fixed checklists and the reports built from them, using GoogleTest. It checks each
 * list's ids and order, that only A14.4 is not auto-detectable, the exact JSON text of one check,
 * and that each call returns an independent list. It also checks the per-framework verdicts, that
 * the session id is copied as given, the form of the timestamp, the full JSON key layout with
 * nulls, and that two reports differ only in generated_at.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevra/compliance/checklists.hpp"
#include "zevra/compliance/compliance_report.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"

namespace zevra::compliance {
namespace {

// Collects the ids in list order so a whole list can be compared with one EXPECT_EQ.
std::vector<std::string> ids(const std::vector<ComplianceCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.id);
  return out;
}

TEST(ChecklistsTest, FixedListsInTableOrder) {
  EXPECT_EQ(ids(eu_ai_act_article_14_checklist()), (std::vector<std::string>{"A14.1", "A14.2", "A14.3", "A14.4"}));
  EXPECT_EQ(ids(eu_ai_act_article_15_checklist()), (std::vector<std::string>{"A15.1", "A15.2", "A15.3", "A15.4"}));
  EXPECT_EQ(ids(soc2_checklist()), (std::vector<std::string>{"SOC2.Security.1", "SOC2.Security.2",
                                                             "SOC2.Availability.1", "SOC2.Confidentiality.1"}));
  // Only A14.4 (operator training) is not detected automatically.
  for (const auto& list : {eu_ai_act_article_14_checklist(), eu_ai_act_article_15_checklist(), soc2_checklist()})
    for (const auto& c : list) EXPECT_EQ(c.auto_detectable, c.id != "A14.4") << c.id;

  const ComplianceCheck a153 = eu_ai_act_article_15_checklist()[2];
  EXPECT_EQ(a153.requirement, "Logs available for regulatory inspection");
  EXPECT_EQ(a153.zevra_feature, "Export to PDF/JSON/CSV. SIEM streaming (Splunk, Elastic)");
  // The expected text has its keys in alphabetical order, matching the key order the headers
  // document for the JSON forms.
  EXPECT_EQ(sdk::to_json_text(to_json(soc2_checklist()[0])),
            R"({"auto_detectable":true,"id":"SOC2.Security.1","requirement":"Logical and physical access controls",)"
            R"("zevra_feature":"RBAC (Admin/Editor/Viewer/Auditor) + SSO"})");
}

// Editing a returned list must not reach a later call, which shows each call hands out its own
// vector.
TEST(ChecklistsTest, EachCallBuildsANewList) {
  auto first = soc2_checklist();
  first[0].id = "changed";
  EXPECT_EQ(soc2_checklist()[0].id, "SOC2.Security.1");
}

// One row of the table test: the framework, its expected name, its expected check ids in order and
// its expected verdict.
struct ReportCase {
  ComplianceFramework framework;
  const char* name;
  std::vector<std::string> ids;
  bool compliant;
};

TEST(GenerateReportTest, ChecksAndVerdictPerFramework) {
  const std::vector<std::string> eu = {"A14.1", "A14.2", "A14.3", "A14.4", "A15.1", "A15.2", "A15.3", "A15.4"};
  const std::vector<std::string> soc2 = ids(soc2_checklist());
  const ReportCase cases[] = {
      {ComplianceFramework::EuAiAct, "EuAiAct", eu, false},  // A14.4 fails
      {ComplianceFramework::Soc2Type2, "Soc2Type2", soc2, true},
      // Frameworks without a checklist have no evidence, so they are not compliant.
      {ComplianceFramework::Iso27001, "Iso27001", {}, false},
      {ComplianceFramework::Gdpr, "Gdpr", {}, false},
      {ComplianceFramework::Hipaa, "Hipaa", {}, false},
      {ComplianceFramework::PciDss, "PciDss", {}, false},
  };
  for (const auto& tc : cases) {
    // Every row uses the same session id, since the report never looks it up.
    const ComplianceReport r = generate_report(tc.framework, "s-1");
    std::vector<std::string> got;
    for (const auto& c : r.checks) {
      got.push_back(c.check.id);
      EXPECT_EQ(c.passed, c.check.auto_detectable) << c.check.id;
      // Failed checks carry the same evidence sentence; no auditor notes ever.
      EXPECT_EQ(c.evidence, std::string(kEvidenceText)) << c.check.id;
      EXPECT_FALSE(c.auditor_notes.has_value());
    }
    EXPECT_EQ(got, tc.ids) << tc.name;
    EXPECT_EQ(r.overall_compliant, tc.compliant) << tc.name;
    EXPECT_EQ(framework_name(r.framework), tc.name);
    EXPECT_EQ(to_json(r).at("framework"), tc.name);
  }
}

TEST(GenerateReportTest, SessionIdIsCopiedUnchecked) {
  // Empty, unknown and non-ASCII ids must all come back unchanged.
  for (const char* id : {"", "unknown", "no-such-session", "ünïcode id"})
    EXPECT_EQ(generate_report(ComplianceFramework::EuAiAct, id).session_id, id);
}

TEST(GenerateReportTest, GeneratedAtIsUtcWithPlusZeroOffset) {
  const sdk::Timestamp before = sdk::Timestamp::now();
  const ComplianceReport r = generate_report(ComplianceFramework::Soc2Type2, "s");
  const sdk::Timestamp after = sdk::Timestamp::now();
  // 25 characters is the shortest RFC 3339 text with a "+00:00" offset and no fraction, for
  // example 2024-01-02T03:04:05+00:00 (19 plus 6).
  ASSERT_GE(r.generated_at.size(), 25u);
  EXPECT_EQ(r.generated_at.substr(r.generated_at.size() - 6), "+00:00");
  EXPECT_EQ(r.generated_at.find('Z'), std::string::npos);
  auto t = sdk::parse_rfc3339(r.generated_at);
  ASSERT_TRUE(t);
  // The parsed time must fall between the two clock reads around the call, so the stamp was taken
  // during generate_report.
  EXPECT_LE(before, *t);
  EXPECT_LE(*t, after);
  // The fraction has 0, 3, 6 or 9 digits.
  const std::size_t dot = r.generated_at.find('.');
  if (dot != std::string::npos) {
    // Counts the digits between the dot and the six-character offset. For example, for
    // 2024-01-02T03:04:05.123+00:00 (size 29, dot at 19), 29 - 6 - 19 - 1 = 3.
    const std::size_t digits = r.generated_at.size() - 6 - dot - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << r.generated_at;
  }
}

TEST(GenerateReportTest, JsonFormHasEveryKeyWithNulls) {
  ComplianceReport r = generate_report(ComplianceFramework::EuAiAct, "abc");
  // Replaces the clock reading so the whole text can be compared with fixed strings.
  r.generated_at = "2024-01-02T03:04:05+00:00";
  const sdk::Json j = to_json(r);
  const std::string text = sdk::to_json_text(j);
  // rfind starting at position 0 can only match there, so this tests that the text begins with the
  // prefix.
  EXPECT_EQ(text.rfind(R"({"checks":[{"auditor_notes":null,"check":{"auto_detectable":true,"id":"A14.1",)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("evidence":"Zevra audit trail automatically captures this evidence.","passed":true})"),
            std::string::npos);
  EXPECT_NE(text.find(R"(],"framework":"EuAiAct","generated_at":"2024-01-02T03:04:05+00:00",)"
                      R"("overall_compliant":false,"session_id":"abc"})"),
            std::string::npos)
      << text;
  ASSERT_EQ(j.at("checks").size(), 8u);
  // Index 3 is A14.4, the one failing check, and it still carries the evidence sentence.
  EXPECT_EQ(j.at("checks")[3].at("passed"), false);
  EXPECT_EQ(j.at("checks")[3].at("evidence"), std::string(kEvidenceText));
}

TEST(GenerateReportTest, TwoReportsDifferOnlyInGeneratedAt) {
  sdk::Json a = to_json(generate_report(ComplianceFramework::Soc2Type2, "x"));
  sdk::Json b = to_json(generate_report(ComplianceFramework::Soc2Type2, "x"));
  // generated_at is dropped because two reports may be stamped at different instants; everything
  // else must match exactly.
  a.erase("generated_at");
  b.erase("generated_at");
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace zevra::compliance
