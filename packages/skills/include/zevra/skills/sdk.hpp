#pragma once
// Help for skill authors: a blank skill to fill in, and a check for missing
// parts.

#include <string>
#include <string_view>
#include <vector>

#include "zevra/skills/skill.hpp"

namespace zevra::skills {

struct SkillSdk {
  /// A blank skill: version "0.1.0", description and author "TODO", no
  /// preset, empty lists.
  static Skill scaffold(std::string_view name);
  /// The problems found, in check order; empty when the skill passes.
  static std::vector<std::string> validate(const Skill& skill);
};

}  // namespace zevra::skills
