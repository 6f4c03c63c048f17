#include "routes/ingest/agent_class.hpp"

#include "zevra/harness/factory.hpp"

namespace zevra::server::ingest {

std::string map_agent_class(std::string_view) { return "solo"; }

sdk::Preset ingest_preset_for_name(std::string_view) { return sdk::Preset::Solo; }

harness::PluginRegistry build_registry_for_preset(std::string_view preset_name) {
  return harness::build_registry_from_preset(ingest_preset_for_name(preset_name));
}

harness::PluginRegistry narrow_registry(const harness::PluginRegistry&, const HarnessConfigState&) { return {}; }

}  // namespace zevra::server::ingest
