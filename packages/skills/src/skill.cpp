/*
 * Turns a skill into a JSON object with one key per field; an absent preset becomes JSON null so
 * that every key is always present.
 */
#include "zevra/skills/skill.hpp"

namespace zevra::skills {

sdk::Json to_json(const Skill& s) {
  return sdk::Json{{"name", s.name},
                   {"version", s.version},
                   {"description", s.description},
                   {"author", s.author},
                   {"tags", s.tags},
                   {"preset", s.preset ? sdk::Json(*s.preset) : sdk::Json(nullptr)},
                   {"observers", s.observers},
                   {"detectors", s.detectors},
                   {"strategies", s.strategies}};
}

}  // namespace zevra::skills
