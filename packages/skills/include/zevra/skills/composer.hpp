#pragma once
// Merges skills into one plug-in selection.

#include <vector>

#include "zevra/skills/composed_config.hpp"
#include "zevra/skills/skill.hpp"

namespace zevra::skills {

struct SkillComposer {
  /// Each list keeps first-seen order across the skills, in the given order,
  /// without duplicates (exact comparison, each list on its own); the preset
  /// is that of the last skill that has one. Skills may repeat.
  static ComposedConfig compose(const std::vector<const Skill*>& skills);
};

}  // namespace zevra::skills
