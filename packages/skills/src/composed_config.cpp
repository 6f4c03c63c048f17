/*
 * Turns a merged plug-in selection into a JSON object, writing a missing preset as JSON null so
 * the key is always present.
 */
#include "zevra/skills/composed_config.hpp"

namespace zevra::skills {

sdk::Json to_json(const ComposedConfig& c) {
  return sdk::Json{{"observers", c.observers},
                   {"detectors", c.detectors},
                   {"strategies", c.strategies},
                   {"preset", c.preset ? sdk::Json(*c.preset) : sdk::Json(nullptr)}};
}

}  // namespace zevra::skills
