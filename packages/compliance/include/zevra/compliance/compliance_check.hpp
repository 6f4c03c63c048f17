#pragma once
// One requirement of a compliance framework.

#include <string>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::compliance {

struct ComplianceCheck {
  std::string id;             // e.g. "A14.1"
  std::string requirement;    // what the framework requires
  std::string zevra_feature;  // the product feature that meets it
  bool auto_detectable = false;

  friend bool operator==(const ComplianceCheck&, const ComplianceCheck&) = default;
};

/// {"auto_detectable", "id", "requirement", "zevra_feature"}.
sdk::Json to_json(const ComplianceCheck& c);
sdk::Json to_json(const std::vector<ComplianceCheck>& checks);

}  // namespace zevra::compliance
