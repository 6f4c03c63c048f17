#pragma once
// Agent classes and the plug-in registries of ingestion.
//
// An envelope's free agent class text becomes a canonical agent kind, which a
// new session keeps as both its agent type and its preset name. For every
// ingested event the step builds that preset's plug-ins anew and narrows them
// to the live harness configuration. Plain functions: no state, no lock of
// their own, never fail.

#include <string>
#include <string_view>

#include "zevra/harness/plugin_registry.hpp"
#include "zevra/sdk/presets.hpp"
#include "state/harness_config_state.hpp"

namespace zevra::server::ingest {

/// The agent kind of a class text ("Claude" -> "claude-code", "q" ->
/// "amazon-q", "anti_gravity" -> "antigravity"); "solo" for every text the
/// table lacks. Compared after full Unicode lower-casing, nothing trimmed.
std::string map_agent_class(std::string_view agent_class);

/// The preset whose plug-ins ingestion builds for a preset name: one of
/// twelve own presets, Preset::Solo for every other name (lower-cased first).
sdk::Preset ingest_preset_for_name(std::string_view preset_name);

/// A new registry with fresh plug-ins of ingest_preset_for_name(preset_name).
harness::PluginRegistry build_registry_for_preset(std::string_view preset_name);

/// A new registry holding the plug-ins of `base` whose name() is enabled in
/// `config` (names compared exactly); strategies are registered in the base
/// registry's order. The caller holds the configuration's read lock; the
/// configuration's preset and dry-run flag are not read.
harness::PluginRegistry narrow_registry(const harness::PluginRegistry& base, const HarnessConfigState& config);

/// narrow_registry(build_registry_for_preset(preset_name), config) without
/// constructing the plug-ins narrowing would drop: the same plug-ins in the
/// same order, every one a new instance. The caller holds the
/// configuration's read lock.
harness::PluginRegistry build_enabled_registry(std::string_view preset_name, const HarnessConfigState& config);

}  // namespace zevra::server::ingest
