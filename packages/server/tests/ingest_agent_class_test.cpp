#include "routes/ingest/agent_class.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/harness/factory.hpp"
#include "state/harness_config_state.hpp"

namespace zevra::server::ingest {
namespace {

struct Names {
  std::vector<std::string> observers, detectors, strategies;
  friend bool operator==(const Names&, const Names&) = default;
};

Names names_of(const harness::PluginRegistry& r) {
  Names n;
  for (const auto& o : r.observers()) n.observers.emplace_back(o->name());
  for (const auto& d : r.detectors()) n.detectors.emplace_back(d->name());
  for (const auto& s : r.strategies()) n.strategies.emplace_back(s->name());
  std::sort(n.observers.begin(), n.observers.end());
  std::sort(n.detectors.begin(), n.detectors.end());
  return n;  // strategies keep their asking order
}

TEST(IngestAgentClass, ClassTextsGiveKinds) {
  struct Row {
    std::string_view text, kind;
  };
  const Row rows[] = {
      {"langgraph", "langgraph"},         {"crew", "crewai"},
      {"CrewAI", "crewai"},               {"autogen", "autogen"},
      {"langchain", "langchain"},         {"swarm", "openai-swarm"},
      {"openai-swarm", "openai-swarm"},   {"sk", "semantic-kernel"},
      {"semantic-kernel", "semantic-kernel"}, {"haystack", "haystack"},
      {"dspy", "dspy"},                   {"llamaindex", "llamaindex"},
      {"llama-index", "llamaindex"},      {"taskweaver", "taskweaver"},
      {"agno", "agno"},                   {"atomic", "atomic-agents"},
      {"atomic-agents", "atomic-agents"}, {"bee", "bee-agent"},
      {"bee-agent", "bee-agent"},         {"pydantic", "pydantic-ai"},
      {"pydantic-ai", "pydantic-ai"},     {"claude", "claude-code"},
      {"Claude", "claude-code"},          {"claudecode", "claude-code"},
      {"CLAUDE-CODE", "claude-code"},     {"aider", "aider"},
      {"cline", "cline"},                 {"continue", "continue"},
      {"vercel", "vercel-ai"},            {"vercel-ai", "vercel-ai"},
      {"copilot", "copilot"},             {"cursor", "cursor"},
      {"windsurf", "windsurf"},           {"devin", "devin"},
      {"q", "amazon-q"},                  {"Q", "amazon-q"},
      {"amazon-q", "amazon-q"},           {"replit", "replit-agent"},
      {"replit-agent", "replit-agent"},   {"pear", "pearai"},
      {"pearai", "pearai"},               {"bolt", "bolt-new"},
      {"bolt-new", "bolt-new"},           {"lovable", "lovable"},
      {"v0", "v0"},                       {"V0", "v0"},
      {"antigravity", "antigravity"},     {"anti-gravity", "antigravity"},
      {"anti_gravity", "antigravity"},
      // Everything else is solo: no trimming, no partial match.
      {"default", "solo"},                {"custom", "solo"},
      {"solo", "solo"},                   {"", "solo"},
      {" claude", "solo"},                {"claude ", "solo"},
      {"claude-cod", "solo"},             {"openai_swarm", "solo"},
      {"\xFF" "claude", "solo"},
      // Full lower-case mapping: KELVIN SIGN is a "k".
      {"\xE2\x84\xAA", "solo"},           {"s\xE2\x84\xAA", "semantic-kernel"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(map_agent_class(r.text), r.kind);
  }
}

TEST(IngestAgentClass, PresetNamesGiveIngestPresets) {
  struct Row {
    std::string_view name;
    sdk::Preset preset;
  };
  const Row rows[] = {
      {"langgraph", sdk::Preset::Langgraph}, {"CREW", sdk::Preset::Crewai},
      {"crewai", sdk::Preset::Crewai},       {"autogen", sdk::Preset::Autogen},
      {"langchain", sdk::Preset::Langchain}, {"claude", sdk::Preset::ClaudeCode},
      {"claudecode", sdk::Preset::ClaudeCode}, {"Claude-Code", sdk::Preset::ClaudeCode},
      {"aider", sdk::Preset::Aider},         {"cline", sdk::Preset::Cline},
      {"continue", sdk::Preset::Continue},   {"copilot", sdk::Preset::Copilot},
      {"cursor", sdk::Preset::Cursor},       {"windsurf", sdk::Preset::Windsurf},
      {"devin", sdk::Preset::Devin},         {"solo", sdk::Preset::Solo},
      {"custom", sdk::Preset::Solo},         {"", sdk::Preset::Solo},
      {"nonsense", sdk::Preset::Solo},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ingest_preset_for_name(r.name), r.preset);
  }
  // Eighteen agent kinds, and antigravity, have no preset of their own here.
  for (std::string_view kind :
       {"openai-swarm", "semantic-kernel", "haystack", "dspy", "llamaindex", "taskweaver", "agno", "atomic-agents",
        "bee-agent", "pydantic-ai", "vercel-ai", "amazon-q", "replit-agent", "pearai", "bolt-new", "lovable", "v0",
        "antigravity"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ingest_preset_for_name(kind), sdk::Preset::Solo);
  }
}

TEST(IngestAgentClass, RegistriesAreThePresetsPlugins) {
  const Names solo = names_of(harness::build_registry_from_preset(sdk::Preset::Solo));
  const Names claude = names_of(harness::build_registry_from_preset(sdk::Preset::ClaudeCode));
  const Names crewai = names_of(harness::build_registry_from_preset(sdk::Preset::Crewai));
  ASSERT_NE(solo, claude);
  ASSERT_NE(solo, crewai);
  EXPECT_EQ(names_of(build_registry_for_preset(map_agent_class("Claude"))), claude);
  EXPECT_EQ(names_of(build_registry_for_preset("CREW")), crewai);
  EXPECT_EQ(names_of(build_registry_for_preset("crewai")), crewai);
  EXPECT_EQ(names_of(build_registry_for_preset(map_agent_class("q"))), solo);
  EXPECT_EQ(names_of(build_registry_for_preset("openai-swarm")), solo);
  EXPECT_EQ(names_of(build_registry_for_preset(map_agent_class("anti_gravity"))), solo);
  EXPECT_EQ(names_of(build_registry_for_preset("no such preset")), solo);

  // Every call builds fresh instances.
  const auto a = build_registry_for_preset("claude-code");
  const auto b = build_registry_for_preset("claude-code");
  ASSERT_FALSE(a.observers().empty());
  EXPECT_NE(a.observers().front().get(), b.observers().front().get());
}

TEST(IngestAgentClass, NarrowingKeepsOnlyEnabledPlugins) {
  const auto base = build_registry_for_preset("claude-code");
  const Names all = names_of(base);

  // The default configuration enables every built-in plug-in.
  EXPECT_EQ(names_of(narrow_registry(base, HarnessConfigState::defaults())), all);

  HarnessConfigState config = HarnessConfigState::defaults();
  config.strategies.clear();
  config.observers = {"token", "no-such-observer"};
  config.detectors = {"loop", "LOOP"};
  const Names narrowed = names_of(narrow_registry(base, config));
  EXPECT_EQ(narrowed.strategies, std::vector<std::string>{});
  const bool has_token = std::find(all.observers.begin(), all.observers.end(), "token") != all.observers.end();
  const bool has_loop = std::find(all.detectors.begin(), all.detectors.end(), "loop") != all.detectors.end();
  ASSERT_TRUE(has_token && has_loop);
  EXPECT_EQ(narrowed.observers, std::vector<std::string>{"token"});
  EXPECT_EQ(narrowed.detectors, std::vector<std::string>{"loop"});

  // Strategies keep the base registry's descending priority order; the
  // configuration's list order does not matter.
  config = HarnessConfigState::defaults();
  std::reverse(config.strategies.begin(), config.strategies.end());
  const auto kept = narrow_registry(base, config);
  EXPECT_EQ(names_of(kept).strategies, all.strategies);
  for (std::size_t i = 1; i < kept.strategies().size(); ++i) {
    EXPECT_GE(kept.strategies()[i - 1]->priority(), kept.strategies()[i]->priority());
  }
  // The narrowed registry shares the base's instances (they live for one step).
  ASSERT_FALSE(kept.observers().empty());
  EXPECT_EQ(kept.strategies().front().get(), base.strategies().front().get());
}

// The ordered names, strategies and all, without sorting.
Names ordered_names_of(const harness::PluginRegistry& r) {
  Names n;
  for (const auto& o : r.observers()) n.observers.emplace_back(o->name());
  for (const auto& d : r.detectors()) n.detectors.emplace_back(d->name());
  for (const auto& s : r.strategies()) n.strategies.emplace_back(s->name());
  return n;
}

TEST(IngestAgentClass, BuiltInPluginsAreNamedAsMade) {
  // Building only the enabled plug-ins relies on this.
  for (auto name : harness::factory::known_observers()) {
    harness::PluginRegistry r;
    harness::factory::register_observers(r, std::span(&name, 1));
    ASSERT_EQ(r.observers().size(), 1u);
    EXPECT_EQ(r.observers().front()->name(), name);
  }
  for (auto name : harness::factory::known_detectors()) {
    harness::PluginRegistry r;
    harness::factory::register_detectors(r, std::span(&name, 1));
    ASSERT_EQ(r.detectors().size(), 1u);
    EXPECT_EQ(r.detectors().front()->name(), name);
  }
  for (auto name : harness::factory::known_strategies()) {
    harness::PluginRegistry r;
    harness::factory::register_strategies(r, std::span(&name, 1));
    ASSERT_EQ(r.strategies().size(), 1u);
    EXPECT_EQ(r.strategies().front()->name(), name);
  }
}

TEST(IngestAgentClass, BuildingEnabledPluginsEqualsBuildingThenNarrowing) {
  std::vector<HarnessConfigState> configs;
  configs.push_back(HarnessConfigState::defaults());
  HarnessConfigState c = HarnessConfigState::defaults();
  std::reverse(c.observers.begin(), c.observers.end());
  std::reverse(c.detectors.begin(), c.detectors.end());
  std::reverse(c.strategies.begin(), c.strategies.end());
  configs.push_back(c);
  c = HarnessConfigState::defaults();
  c.observers = {"token", "no-such-observer", "token"};
  c.detectors = {"loop", "LOOP", "secret_leak"};
  c.strategies.clear();
  configs.push_back(c);
  c = HarnessConfigState::defaults();
  for (auto* list : {&c.observers, &c.detectors, &c.strategies}) {
    std::vector<std::string> every_other;
    for (std::size_t i = 0; i < list->size(); i += 2) every_other.push_back((*list)[i]);
    *list = every_other;
  }
  configs.push_back(c);
  configs.push_back(HarnessConfigState{});

  for (std::string_view preset : {"claude-code", "crewai", "langgraph", "autogen", "solo", "cursor", "devin",
                                  "no such preset"}) {
    for (std::size_t i = 0; i < configs.size(); ++i) {
      SCOPED_TRACE(std::string(preset) + " config " + std::to_string(i));
      const auto expected = narrow_registry(build_registry_for_preset(preset), configs[i]);
      const auto built = build_enabled_registry(preset, configs[i]);
      EXPECT_EQ(ordered_names_of(built), ordered_names_of(expected));
      for (std::size_t k = 0; k < built.strategies().size(); ++k) {
        EXPECT_EQ(built.strategies()[k]->priority(), expected.strategies()[k]->priority());
      }
    }
  }

  // Every call builds fresh instances.
  const auto a = build_enabled_registry("claude-code", HarnessConfigState::defaults());
  const auto b = build_enabled_registry("claude-code", HarnessConfigState::defaults());
  ASSERT_FALSE(a.observers().empty() || a.detectors().empty() || a.strategies().empty());
  EXPECT_NE(a.observers().front().get(), b.observers().front().get());
  EXPECT_NE(a.detectors().front().get(), b.detectors().front().get());
  EXPECT_NE(a.strategies().front().get(), b.strategies().front().get());
}

TEST(IngestAgentClass, BulkStrategyRegistrationKeepsTheOneByOneOrder) {
  const auto names = harness::factory::known_strategies();
  std::vector<std::string_view> shuffled(names.rbegin(), names.rend());
  shuffled.insert(shuffled.end(), names.begin(), names.end());  // duplicates are kept
  harness::PluginRegistry one_by_one;
  for (auto name : shuffled) harness::factory::register_strategies(one_by_one, std::span(&name, 1));
  harness::PluginRegistry bulk;
  harness::factory::register_strategies(bulk, shuffled);
  EXPECT_EQ(ordered_names_of(bulk).strategies, ordered_names_of(one_by_one).strategies);
}

}  // namespace
}  // namespace zevra::server::ingest
