#include "zevra/skills/sdk.hpp"

namespace zevra::skills {

Skill SkillSdk::scaffold(std::string_view name) {
  Skill s;
  s.name = std::string(name);
  s.version = "0.1.0";
  s.description = "TODO";
  s.author = "TODO";
  return s;
}

std::vector<std::string> SkillSdk::validate(const Skill& skill) {
  std::vector<std::string> errors;
  if (skill.observers.empty() && skill.detectors.empty())
    errors.emplace_back("Skill must specify at least one observer or detector");
  if (skill.description == "TODO") errors.emplace_back("Description is required");
  return errors;
}

}  // namespace zevra::skills
