#pragma once
// A skill: a named, versioned bundle of observer, detector and strategy
// names that serve one aim, with the preset it is meant for. The plug-in
// names are plain texts; nothing here checks them against the plug-ins.

#include <optional>
#include <string>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::skills {

struct Skill {
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::vector<std::string> tags;
  std::optional<std::string> preset;
  std::vector<std::string> observers;
  std::vector<std::string> detectors;
  std::vector<std::string> strategies;

  friend bool operator==(const Skill&, const Skill&) = default;
};

/// Every field under its own name; an absent preset is null.
sdk::Json to_json(const Skill& s);

}  // namespace zevra::skills
