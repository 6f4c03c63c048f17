/*
 * Writes a harness run's agent_id, its three counts and its success flag as a JSON object, with
 * one member for each.
 */
#include "zevra/sdk/run_result.hpp"

namespace zevra::sdk {

Json HarnessRunResult::serialize() const {
  Json j = Json::object();
  j["agent_id"] = agent_id;
  j["observation_count"] = observation_count;
  j["detection_count"] = detection_count;
  j["intervention_count"] = intervention_count;
  j["success"] = success;
  return j;
}

}  // namespace zevra::sdk
