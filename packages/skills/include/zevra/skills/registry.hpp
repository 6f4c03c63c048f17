#pragma once
// Skills by name. A registry is filled once and never changed afterwards, so
// the references it hands out stay valid as long as it lives.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevra/skills/skill.hpp"

namespace zevra::skills {

class SkillRegistry {
 public:
  /// A new registry of the three built-in skills: "security-first",
  /// "cost-optimizer" and "accuracy-max".
  static SkillRegistry builtin();

  /// The skill whose name equals `name` byte for byte, or nullptr.
  const Skill* get(std::string_view name) const;
  /// Every skill, in no defined order.
  std::vector<const Skill*> list() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Skill, NameHash, std::equal_to<>> skills_;
};

}  // namespace zevra::skills
