/*
 * Builds the registry of built-in skills and answers lookups by name. builtin() makes each skill
 * through one helper that fixes version, author and preset, then moves the skills into the map
 * keyed by their names. get() and list() only hand out pointers into that map.
 */
#include "zevra/skills/registry.hpp"

namespace zevra::skills {

namespace {

Skill builtin_skill(std::string name, std::string description, std::vector<std::string> tags,
                    std::vector<std::string> observers, std::vector<std::string> detectors,
                    std::vector<std::string> strategies) {
  // Every built-in gets version 1.0.0, author zevralabs and preset solo; only the name,
  // description, tags and the three lists differ.
  return Skill{std::move(name), "1.0.0", std::move(description), "zevralabs", std::move(tags), "solo",
               std::move(observers), std::move(detectors), std::move(strategies)};
}

}  // namespace

SkillRegistry SkillRegistry::builtin() {
  std::vector<Skill> skills;
  skills.push_back(builtin_skill("security-first", "Maximum security posture", {"security", "production"},
                                 {"security", "compliance"}, {"secret_leak", "prompt_injection"},
                                 {"circuit_break", "isolate", "quarantine"}));
  skills.push_back(builtin_skill("cost-optimizer", "Minimum cost configuration", {"cost", "dev"}, {"token", "cost"},
                                 {"cost_anomaly", "model_mismatch"}, {"degrade", "escalate"}));
  skills.push_back(builtin_skill("accuracy-max", "Maximum accuracy with adversarial verification", {"quality"},
                                 {"accuracy", "context_quality"},
                                 {"accuracy_risk", "hallucination", "variety_collapse"},
                                 {"diversify", "nudge", "replace"}));
  SkillRegistry r;
  for (Skill& s : skills) {
    // The key is copied before the skill is moved, since moving s first would leave s.name in an
    // unspecified state.
    std::string key = s.name;
    r.skills_.insert_or_assign(std::move(key), std::move(s));
  }
  return r;
}

const Skill* SkillRegistry::get(std::string_view name) const {
  // The transparent hash and equal_to<> let find take the string_view without building a
  // std::string.
  auto it = skills_.find(name);
  return it == skills_.end() ? nullptr : &it->second;
}

std::vector<const Skill*> SkillRegistry::list() const {
  std::vector<const Skill*> out;
  out.reserve(skills_.size());
  // The order is whatever the hash map iterates in.
  for (const auto& [name, skill] : skills_) out.push_back(&skill);
  return out;
}

}  // namespace zevra::skills
