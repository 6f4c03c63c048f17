#include "routes/ingest/health_dimensions.hpp"

namespace zevra::server::ingest {

sdk::HealthDimensions compute_health_dimensions(const std::vector<sdk::Json>&) {
  sdk::HealthDimensions d;
  d.token_efficiency = d.latency = d.cost = d.accuracy = d.orchestration = d.security = d.reliability =
      d.context_quality = d.compliance = 1.0;
  return d;
}

double overall_health(const sdk::HealthDimensions&) { return 1.0; }

sdk::Json health_object(const sdk::HealthDimensions&, double) { return sdk::Json::object(); }

sdk::HealthScore health_score_from_object(std::string agent_id, const sdk::Json&) {
  sdk::HealthScore s;
  s.agent_id = std::move(agent_id);
  s.dimensions = compute_health_dimensions({});
  s.overall = 1.0;
  return s;
}

}  // namespace zevra::server::ingest
