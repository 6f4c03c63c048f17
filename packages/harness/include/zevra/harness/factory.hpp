#pragma once
// Builds a plug-in registry from a preset's name lists.

#include <span>
#include <string>
#include <string_view>

#include "zevra/harness/plugin_registry.hpp"
#include "zevra/sdk/presets.hpp"

namespace zevra::harness {

/// The spdlog logger name under which the factory warns about unknown names.
inline constexpr std::string_view kFactoryLogTarget = "zevra_harness::factory";

/// A registry holding, for every name of the preset's lists, a new built-in
/// plug-in. Unknown names are logged at warn and skipped. Never fails.
PluginRegistry build_registry_from_preset(sdk::Preset preset);

/// The plug-in names a registry may hold, per kind (compared exactly).
struct EnabledNames {
  std::span<const std::string> observers;
  std::span<const std::string> detectors;
  std::span<const std::string> strategies;
};

/// The registry build_registry_from_preset(preset) narrowed to `enabled`,
/// with the same plug-ins in the same order, but only the enabled plug-ins
/// are ever constructed. Unknown names of the preset are logged as there.
PluginRegistry build_registry_from_preset(sdk::Preset preset, const EnabledNames& enabled);

namespace factory {

/// The names the factory builds: the built-in plug-in packages' lists
/// (observers and detectors in catalogue order, strategies highest priority
/// first).
std::span<const std::string_view> known_observers();
std::span<const std::string_view> known_detectors();
std::span<const std::string_view> known_strategies();

/// Build and register the named plug-ins in list order (names matched exactly).
void register_observers(PluginRegistry& registry, std::span<const std::string_view> names);
void register_detectors(PluginRegistry& registry, std::span<const std::string_view> names);
void register_strategies(PluginRegistry& registry, std::span<const std::string_view> names);

}  // namespace factory
}  // namespace zevra::harness
