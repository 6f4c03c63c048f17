/*
 * Turns a ComplianceCheck into a JSON object with its four fields, and a list of checks into a
 * JSON array in the same order.
 */
#include "zevra/compliance/compliance_check.hpp"

namespace zevra::compliance {

sdk::Json to_json(const ComplianceCheck& c) {
  return sdk::Json{{"id", c.id},
                   {"requirement", c.requirement},
                   {"zevra_feature", c.zevra_feature},
                   {"auto_detectable", c.auto_detectable}};
}

sdk::Json to_json(const std::vector<ComplianceCheck>& checks) {
  // Starting from an explicit array means an empty vector still serialises as an array.
  sdk::Json out = sdk::Json::array();
  for (const auto& c : checks) out.push_back(to_json(c));
  return out;
}

}  // namespace zevra::compliance
