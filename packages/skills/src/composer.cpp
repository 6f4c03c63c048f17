/*
 * Composes skills by folding each one's three plug-in lists into the result with a linear
 * duplicate check, while each later preset overwrites an earlier one.
 */
#include "zevra/skills/composer.hpp"

#include <algorithm>

namespace zevra::skills {

namespace {

void merge_into(std::vector<std::string>& merged, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (std::find(merged.begin(), merged.end(), n) == merged.end()) merged.push_back(n);
}

}  // namespace

ComposedConfig SkillComposer::compose(const std::vector<const Skill*>& skills) {
  ComposedConfig out;
  for (const Skill* s : skills) {
    // Null pointers, such as the registry's get returns for an unknown name, are skipped.
    if (!s) continue;
    merge_into(out.observers, s->observers);
    merge_into(out.detectors, s->detectors);
    merge_into(out.strategies, s->strategies);
    if (s->preset) out.preset = *s->preset;
  }
  return out;
}

}  // namespace zevra::skills
