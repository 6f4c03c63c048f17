#include "zevra/harness/factory.hpp"

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "zevra/detectors/builtin.hpp"
#include "zevra/observers/builtin.hpp"
#include "zevra/strategies/builtin.hpp"

namespace zevra::harness {
namespace {

// The factory's logger: one registered under the target name when there is
// one (so callers can route or capture it), else the default logger's sinks
// under the target name.
std::shared_ptr<spdlog::logger> factory_logger() {
  const std::string target(kFactoryLogTarget);
  if (auto registered = spdlog::get(target)) return registered;
  auto base = spdlog::default_logger();
  if (!base) return nullptr;
  auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  logger->set_level(base->level());
  return logger;
}

void warn_unknown(std::string_view kind, std::string_view name) {
  if (auto logger = factory_logger()) {
    logger->warn("Unknown {} '{}' — skipping", kind, name);
  }
}

// The plug-in packages' make_* functions hold the name tables: a name they
// do not know gives no plug-in.
template <class Make, class Register>
void register_named(std::span<const std::string_view> names, std::string_view kind, Make make, Register reg) {
  for (auto name : names) {
    auto plugin = make(name);
    if (!plugin) {
      warn_unknown(kind, name);
      continue;
    }
    reg(std::move(plugin));
  }
}

bool listed(std::span<const std::string> names, std::string_view name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Builds the plug-ins of `names` that `enabled` lists. A built-in plug-in's
// name() is the name it is made under, so a name that is not enabled needs
// no instance; an unknown one is still reported as the full build would.
template <class Make, class Register>
void register_enabled(std::span<const std::string_view> names, std::span<const std::string> enabled,
                      std::span<const std::string_view> known, std::string_view kind, Make make, Register reg) {
  for (auto name : names) {
    if (!listed(enabled, name)) {
      if (!listed(known, name)) warn_unknown(kind, name);
      continue;
    }
    auto plugin = make(name);
    if (!plugin) {
      warn_unknown(kind, name);
      continue;
    }
    reg(std::move(plugin));
  }
}

}  // namespace

namespace factory {

std::span<const std::string_view> known_observers() { return zevra::observers::builtin_observer_names(); }
std::span<const std::string_view> known_detectors() { return zevra::detectors::builtin_detector_names(); }
std::span<const std::string_view> known_strategies() { return zevra::strategies::builtin_strategy_names(); }

void register_observers(PluginRegistry& registry, std::span<const std::string_view> names) {
  register_named(names, "observer", zevra::observers::make_observer,
                 [&](auto p) { registry.register_observer(std::move(p)); });
}

void register_detectors(PluginRegistry& registry, std::span<const std::string_view> names) {
  register_named(names, "detector", zevra::detectors::make_detector,
                 [&](auto p) { registry.register_detector(std::move(p)); });
}

void register_strategies(PluginRegistry& registry, std::span<const std::string_view> names) {
  std::vector<std::shared_ptr<sdk::Strategy>> made;
  made.reserve(names.size());
  register_named(names, "strategy", zevra::strategies::make_strategy,
                 [&](auto p) { made.push_back(std::move(p)); });
  registry.register_strategies(std::move(made));
}

}  // namespace factory

PluginRegistry build_registry_from_preset(sdk::Preset preset) {
  PluginRegistry registry;
  factory::register_observers(registry, sdk::observers(preset));
  factory::register_detectors(registry, sdk::detectors(preset));
  factory::register_strategies(registry, sdk::strategies(preset));
  return registry;
}

PluginRegistry build_registry_from_preset(sdk::Preset preset, const EnabledNames& enabled) {
  PluginRegistry registry;
  register_enabled(sdk::observers(preset), enabled.observers, factory::known_observers(), "observer",
                   zevra::observers::make_observer, [&](auto p) { registry.register_observer(std::move(p)); });
  register_enabled(sdk::detectors(preset), enabled.detectors, factory::known_detectors(), "detector",
                   zevra::detectors::make_detector, [&](auto p) { registry.register_detector(std::move(p)); });
  const auto strategy_names = sdk::strategies(preset);
  std::vector<std::shared_ptr<sdk::Strategy>> strategies;
  strategies.reserve(strategy_names.size());
  register_enabled(strategy_names, enabled.strategies, factory::known_strategies(), "strategy",
                   zevra::strategies::make_strategy, [&](auto p) { strategies.push_back(std::move(p)); });
  registry.register_strategies(std::move(strategies));
  return registry;
}

}  // namespace zevra::harness
