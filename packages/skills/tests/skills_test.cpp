/*
 * Tests the skills package through its public calls: the built-in registry's contents, exact
 * lookups and pointer stability, the composer's merge order, deduplication and preset rules, and
 * the SDK's scaffold and validation messages. Table-driven cases carry a label that is printed
 * when an expectation fails.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zevra/sdk/json.hpp"
#include "zevra/skills/composer.hpp"
#include "zevra/skills/registry.hpp"
#include "zevra/skills/sdk.hpp"

namespace zevra::skills {
namespace {

using Names = std::vector<std::string>;

TEST(SkillRegistryTest, BuiltinHoldsTheThreeSkills) {
  const SkillRegistry reg = SkillRegistry::builtin();
  std::set<std::string> names;
  // list() has no defined order, so the names go into a set and are compared as a whole.
  for (const Skill* s : reg.list()) {
    names.insert(s->name);
    EXPECT_EQ(s->version, "1.0.0");
    EXPECT_EQ(s->author, "zevralabs");
    EXPECT_EQ(s->preset, "solo");
  }
  EXPECT_EQ(names, (std::set<std::string>{"security-first", "cost-optimizer", "accuracy-max"}));

  const Skill* acc = reg.get("accuracy-max");
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->description, "Maximum accuracy with adversarial verification");
  EXPECT_EQ(acc->tags, Names{"quality"});
  EXPECT_EQ(acc->observers, (Names{"accuracy", "context_quality"}));
  EXPECT_EQ(acc->detectors, (Names{"accuracy_risk", "hallucination", "variety_collapse"}));
  EXPECT_EQ(acc->strategies, (Names{"diversify", "nudge", "replace"}));
  // The expected text lists keys alphabetically, not in the order to_json builds them, so the key
  // order comes from the JSON text writer.
  EXPECT_EQ(sdk::to_json_text(to_json(*reg.get("cost-optimizer"))),
            R"({"author":"zevralabs","description":"Minimum cost configuration",)"
            R"("detectors":["cost_anomaly","model_mismatch"],"name":"cost-optimizer","observers":["token","cost"],)"
            R"("preset":"solo","strategies":["degrade","escalate"],"tags":["cost","dev"],"version":"1.0.0"})");
}

TEST(SkillRegistryTest, GetComparesExactly) {
  const SkillRegistry reg = SkillRegistry::builtin();
  ASSERT_NE(reg.get("security-first"), nullptr);
  EXPECT_EQ(reg.get("security-first")->name, "security-first");
  // Case changes, surrounding blanks, an empty name and a bare prefix all miss, since lookup is
  // byte for byte.
  for (const char* miss : {"Security-First", "SECURITY-FIRST", "security-first ", " security-first", "", "security"})
    EXPECT_EQ(reg.get(miss), nullptr) << "'" << miss << "'";
}

TEST(SkillRegistryTest, ReferencesSurviveAMove) {
  SkillRegistry reg = SkillRegistry::builtin();
  const Skill* before = reg.get("cost-optimizer");
  // Moving the registry moves its map, whose elements keep their addresses, so the pointer taken
  // before the move still points at the same skill.
  SkillRegistry moved = std::move(reg);
  EXPECT_EQ(moved.get("cost-optimizer"), before);
}

struct ComposeCase {
  const char* label;
  std::vector<const char*> skills;
  ComposedConfig expected;
};

TEST(SkillComposerTest, MergesInFirstSeenOrder) {
  const SkillRegistry reg = SkillRegistry::builtin();
  // The cost-optimizer-twice case shows that repeats across skills collapse into one entry; the
  // empty case gives empty lists and no preset.
  const ComposeCase cases[] = {
      {"security then cost",
       {"security-first", "cost-optimizer"},
       {{"security", "compliance", "token", "cost"},
        {"secret_leak", "prompt_injection", "cost_anomaly", "model_mismatch"},
        {"circuit_break", "isolate", "quarantine", "degrade", "escalate"},
        "solo"}},
      {"accuracy then security",
       {"accuracy-max", "security-first"},
       {{"accuracy", "context_quality", "security", "compliance"},
        {"accuracy_risk", "hallucination", "variety_collapse", "secret_leak", "prompt_injection"},
        {"diversify", "nudge", "replace", "circuit_break", "isolate", "quarantine"},
        "solo"}},
      {"same skill twice",
       {"cost-optimizer", "cost-optimizer"},
       {{"token", "cost"}, {"cost_anomaly", "model_mismatch"}, {"degrade", "escalate"}, "solo"}},
      {"nothing", {}, {{}, {}, {}, std::nullopt}},
  };
  for (const auto& tc : cases) {
    std::vector<const Skill*> skills;
    // An unknown name would give nullptr, which compose skips; every name here exists.
    for (const char* n : tc.skills) skills.push_back(reg.get(n));
    EXPECT_EQ(SkillComposer::compose(skills), tc.expected) << tc.label;
  }
}

TEST(SkillComposerTest, PresetComesFromTheLastSkillThatHasOne) {
  // Scaffolds have no preset, so none stands for a skill without one.
  Skill a = SkillSdk::scaffold("a"), b = SkillSdk::scaffold("b"), none = SkillSdk::scaffold("none");
  a.preset = "solo";
  b.preset = "langgraph";
  // none has no preset to overwrite a's, so solo stays; between a and b, the later one wins.
  EXPECT_EQ(SkillComposer::compose({&a, &none}).preset, "solo");
  EXPECT_EQ(SkillComposer::compose({&a, &b}).preset, "langgraph");
  EXPECT_EQ(SkillComposer::compose({&b, &a}).preset, "solo");
  EXPECT_EQ(SkillComposer::compose({&none}).preset, std::nullopt);
  // With no preset, the JSON still has the key, as null.
  EXPECT_EQ(sdk::to_json_text(to_json(SkillComposer::compose({&none}))),
            R"({"detectors":[],"observers":[],"preset":null,"strategies":[]})");
}

TEST(SkillComposerTest, ListsAreDeduplicatedEachOnItsOwnAndCaseSensitively) {
  Skill a = SkillSdk::scaffold("a"), b = SkillSdk::scaffold("b");
  // The two cost entries collapse into one, and Cost stays because comparison is exact. b's cost
  // is already present, so only token is added, giving cost, Cost, token.
  a.observers = {"cost", "cost", "Cost"};
  a.detectors = {"cost"};
  b.observers = {"token", "cost"};
  b.strategies = {"cost"};
  const ComposedConfig c = SkillComposer::compose({&a, &b});
  EXPECT_EQ(c.observers, (Names{"cost", "Cost", "token"}));
  // The same name in another list is kept, since each list is merged on its own.
  EXPECT_EQ(c.detectors, Names{"cost"});
  EXPECT_EQ(c.strategies, Names{"cost"});
}

TEST(SkillSdkTest, ScaffoldIsBlank) {
  const Skill s = SkillSdk::scaffold("my-skill");
  EXPECT_EQ(s.name, "my-skill");
  EXPECT_EQ(s.version, "0.1.0");
  EXPECT_EQ(s.description, "TODO");
  EXPECT_EQ(s.author, "TODO");
  EXPECT_EQ(s.preset, std::nullopt);
  EXPECT_TRUE(s.tags.empty() && s.observers.empty() && s.detectors.empty() && s.strategies.empty());
  // An empty name is kept as is; scaffold does no checks.
  EXPECT_EQ(SkillSdk::scaffold("").name, "");
}

TEST(SkillSdkTest, ValidateMessages) {
  const std::string kNoPlugins = "Skill must specify at least one observer or detector";
  const std::string kNoDescription = "Description is required";
  struct Case {
    const char* label;
    Names observers, detectors, strategies;
    std::string description;
    Names expected;
  };
  const Case cases[] = {
      {"fresh scaffold", {}, {}, {}, "TODO", {kNoPlugins, kNoDescription}},
      {"one detector, TODO", {}, {"loop"}, {}, "TODO", {kNoDescription}},
      {"lower-case todo passes", {}, {"loop"}, {}, "todo", {}},
      {"TODO with a blank before passes", {}, {"loop"}, {}, " TODO", {}},
      {"TODO with a blank after passes", {"token"}, {}, {}, "TODO ", {}},
      {"empty description passes", {"token"}, {}, {}, "", {}},
      {"only strategies", {}, {}, {"nudge"}, "Nudges", {kNoPlugins}},
      {"unknown plug-in names are not checked", {"no-such-observer"}, {}, {}, "x", {}},
  };
  for (const auto& tc : cases) {
    // Each case starts from a scaffold, so fields not set here keep its blank values.
    Skill s = SkillSdk::scaffold("s");
    s.observers = tc.observers;
    s.detectors = tc.detectors;
    s.strategies = tc.strategies;
    s.description = tc.description;
    EXPECT_EQ(SkillSdk::validate(s), tc.expected) << tc.label;
  }
}

}  // namespace
}  // namespace zevra::skills
