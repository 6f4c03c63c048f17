/*
 * Turns free agent-class text into a canonical kind, and preset names into the presets ingestion
 * builds, by lower-casing and scanning two constant tables (first match wins). It also builds
 * plug-in registries for a preset and narrows them to the names enabled in the harness
 * configuration. The kind table is wider than the preset table. For example, "haystack" maps to
 * the kind "haystack", but that name is not a preset row, so its plug-ins are the solo ones.
 * Likewise "swarm" gives "openai-swarm", which also builds solo plug-ins.
 */
#include "routes/ingest/agent_class.hpp"

#include <algorithm>
#include <utility>

#include "zevra/harness/factory.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::server::ingest {

namespace {

// The views point at string literals, so the table can be constexpr and holds no owned strings.
struct KindRow {
  std::string_view class_text;
  std::string_view kind;
};

// Class texts (lower case) and the agent kind each gives.
constexpr KindRow kAgentKinds[] = {
    {"langgraph", "langgraph"},
    {"crew", "crewai"},
    {"crewai", "crewai"},
    {"autogen", "autogen"},
    {"langchain", "langchain"},
    {"swarm", "openai-swarm"},
    {"openai-swarm", "openai-swarm"},
    {"sk", "semantic-kernel"},
    {"semantic-kernel", "semantic-kernel"},
    {"haystack", "haystack"},
    {"dspy", "dspy"},
    {"llamaindex", "llamaindex"},
    {"llama-index", "llamaindex"},
    {"taskweaver", "taskweaver"},
    {"agno", "agno"},
    {"atomic", "atomic-agents"},
    {"atomic-agents", "atomic-agents"},
    {"bee", "bee-agent"},
    {"bee-agent", "bee-agent"},
    {"pydantic", "pydantic-ai"},
    {"pydantic-ai", "pydantic-ai"},
    {"claude", "claude-code"},
    {"claudecode", "claude-code"},
    {"claude-code", "claude-code"},
    {"aider", "aider"},
    {"cline", "cline"},
    {"continue", "continue"},
    {"vercel", "vercel-ai"},
    {"vercel-ai", "vercel-ai"},
    {"copilot", "copilot"},
    {"cursor", "cursor"},
    {"windsurf", "windsurf"},
    {"devin", "devin"},
    {"q", "amazon-q"},
    {"amazon-q", "amazon-q"},
    {"replit", "replit-agent"},
    {"replit-agent", "replit-agent"},
    {"pear", "pearai"},
    {"pearai", "pearai"},
    {"bolt", "bolt-new"},
    {"bolt-new", "bolt-new"},
    {"lovable", "lovable"},
    {"v0", "v0"},
    {"antigravity", "antigravity"},
    {"anti-gravity", "antigravity"},
    {"anti_gravity", "antigravity"},
};

// Twelve distinct presets reached through fifteen names; aliases such as "crew" and "claude" share
// a preset.
struct PresetRow {
  std::string_view name;
  sdk::Preset preset;
};

// The preset names (lower case) for which ingestion builds a preset's own
// plug-ins; every other name builds the solo plug-ins.
constexpr PresetRow kIngestPresets[] = {
    {"langgraph", sdk::Preset::Langgraph},   {"crew", sdk::Preset::Crewai},
    {"crewai", sdk::Preset::Crewai},         {"autogen", sdk::Preset::Autogen},
    {"langchain", sdk::Preset::Langchain},   {"claude", sdk::Preset::ClaudeCode},
    {"claudecode", sdk::Preset::ClaudeCode}, {"claude-code", sdk::Preset::ClaudeCode},
    {"aider", sdk::Preset::Aider},           {"cline", sdk::Preset::Cline},
    {"continue", sdk::Preset::Continue},     {"copilot", sdk::Preset::Copilot},
    {"cursor", sdk::Preset::Cursor},         {"windsurf", sdk::Preset::Windsurf},
    {"devin", sdk::Preset::Devin},
};

// A linear, case-sensitive exact match; the configuration's names are not lower-cased.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Lower-cases, then scans every row. For example, "CrewAI" becomes "crewai", which matches
// {"crewai", "crewai"}. Empty text or text with spaces matches no row and gives "solo".
std::string map_agent_class(std::string_view agent_class) {
  const std::string lower = sdk::to_lower(agent_class);
  for (const KindRow& row : kAgentKinds) {
    if (row.class_text == lower) return std::string(row.kind);
  }
  return "solo";
}

// "Claude-Code" is lower-cased to "claude-code" and gives Preset::ClaudeCode. Kinds such as "dspy"
// or "openai-swarm" have no row and give Solo.
sdk::Preset ingest_preset_for_name(std::string_view preset_name) {
  const std::string lower = sdk::to_lower(preset_name);
  for (const PresetRow& row : kIngestPresets) {
    if (row.name == lower) return row.preset;
  }
  return sdk::Preset::Solo;
}

// Unknown names build the solo plug-ins rather than failing.
harness::PluginRegistry build_registry_for_preset(std::string_view preset_name) {
  return harness::build_registry_from_preset(ingest_preset_for_name(preset_name));
}

// Each of the three kinds is walked in the base registry's order. Only plug-ins whose name()
// appears in the matching configuration list are registered, so a name enabled in the
// configuration but absent from base adds nothing.
harness::PluginRegistry narrow_registry(const harness::PluginRegistry& base, const HarnessConfigState& config) {
  harness::PluginRegistry narrowed;
  for (auto& observer : base.observers()) {
    if (listed(config.observers, observer->name())) narrowed.register_observer(std::move(observer));
  }
  for (auto& detector : base.detectors()) {
    if (listed(config.detectors, detector->name())) narrowed.register_detector(std::move(detector));
  }
  for (const auto& strategy : base.strategies()) {
    if (listed(config.strategies, strategy->name())) narrowed.register_strategy(strategy);
  }
  return narrowed;
}

// Only the three name lists are handed to the factory; the configuration's preset and dry_run play
// no part in which plug-ins are built.
harness::PluginRegistry build_enabled_registry(std::string_view preset_name, const HarnessConfigState& config) {
  return harness::build_registry_from_preset(
      ingest_preset_for_name(preset_name),
      harness::EnabledNames{config.observers, config.detectors, config.strategies});
}

}  // namespace zevra::server::ingest
