#include "routes/ingest/health_dimensions.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace zevra::server::ingest {

namespace {

using sdk::Json;

// The weights in the order the scores are added.
constexpr double kWeights[9] = {0.12, 0.08, 0.10, 0.12, 0.08, 0.12, 0.08, 0.08, 0.08};

constexpr double weight_sum() {
  double sum = 0.0;
  for (double w : kWeights) sum += w;
  return sum;
}

// 0.8599999999999999: the floating-point sum of the weights, not 0.86.
constexpr double kWeightSum = weight_sum();

// The number under `key` of an observation.
std::optional<double> number_at(const Json& obs, std::string_view key) {
  const Json* value = sdk::find_member(obs, key);
  return value != nullptr ? sdk::read_number(*value) : std::nullopt;
}

double clipped_inverse(double x) { return std::max(0.0, 1.0 - std::min(x, 1.0)); }

double number_or_one(const Json& obj, std::string_view key) {
  if (const Json* v = sdk::find_member(obj, key)) {
    if (auto n = sdk::read_number(*v)) return *n;
  }
  return 1.0;
}

}  // namespace

sdk::HealthDimensions compute_health_dimensions(const std::vector<Json>& observations) {
  sdk::HealthDimensions d;
  d.token_efficiency = d.latency = d.cost = d.accuracy = d.orchestration = d.security = d.reliability =
      d.context_quality = d.compliance = 1.0;
  // Runs on every stored event over up to 500 observations: each
  // observation's "dimension" is looked at once.
  for (const Json& obs : observations) {
    const Json* dim = sdk::find_member(obs, "dimension");
    if (dim == nullptr) continue;
    const auto text = sdk::read_string(*dim);
    if (!text) continue;
    const std::string_view dimension = *text;
    if (dimension == "token") {
      if (auto x = number_at(obs, "cache_hit_rate")) d.token_efficiency = *x;
    } else if (dimension == "latency") {
      if (auto x = number_at(obs, "avg_ms")) d.latency = clipped_inverse(*x / 5000.0);
    } else if (dimension == "cost") {
      if (auto x = number_at(obs, "cost_per_turn")) d.cost = clipped_inverse(*x * 0.5);
    } else if (dimension == "orchestration") {
      if (auto x = number_at(obs, "multi_agent_score")) d.orchestration = *x;
    } else if (dimension == "context_quality") {
      if (auto x = number_at(obs, "context_ratio")) d.context_quality = clipped_inverse(*x);
    } else if (dimension == "security") {
      // Only a non-negative integer counts here.
      if (const Json* n = sdk::find_member(obs, "issues_found")) {
        if (auto count = sdk::read_count(*n)) d.security = *count == 0 ? 1.0 : 0.7;
      }
    }
  }
  return d;
}

double overall_health(const sdk::HealthDimensions& d) {
  const double scores[9] = {d.token_efficiency, d.latency,     d.cost,
                            d.accuracy,         d.orchestration, d.security,
                            d.reliability,      d.context_quality, d.compliance};
  double sum = 0.0;
  for (int i = 0; i < 9; ++i) sum += kWeights[i] * scores[i];
  return sum / kWeightSum;
}

Json health_object(const sdk::HealthDimensions& d, double overall) {
  Json dims = Json::object();
  dims["token_efficiency"] = sdk::json_number(d.token_efficiency);
  dims["latency"] = sdk::json_number(d.latency);
  dims["cost"] = sdk::json_number(d.cost);
  dims["accuracy"] = sdk::json_number(d.accuracy);
  dims["orchestration"] = sdk::json_number(d.orchestration);
  dims["security"] = sdk::json_number(d.security);
  dims["reliability"] = sdk::json_number(d.reliability);
  dims["context_quality"] = sdk::json_number(d.context_quality);
  dims["compliance"] = sdk::json_number(d.compliance);
  Json health = Json::object();
  health["overall"] = sdk::json_number(overall);
  health["trend"] = "stable";
  health["dimensions"] = std::move(dims);
  return health;
}

sdk::HealthScore health_score_from_object(std::string agent_id, const Json& health) {
  static const Json kNoDimensions = Json::object();
  const Json* found = sdk::find_member(health, "dimensions");
  const Json& dims = found != nullptr ? *found : kNoDimensions;
  sdk::HealthScore score;
  score.agent_id = std::move(agent_id);
  score.overall = number_or_one(health, "overall");
  score.dimensions.token_efficiency = number_or_one(dims, "token_efficiency");
  score.dimensions.latency = number_or_one(dims, "latency");
  score.dimensions.cost = number_or_one(dims, "cost");
  score.dimensions.accuracy = number_or_one(dims, "accuracy");
  score.dimensions.orchestration = number_or_one(dims, "orchestration");
  score.dimensions.security = number_or_one(dims, "security");
  score.dimensions.reliability = number_or_one(dims, "reliability");
  score.dimensions.context_quality = number_or_one(dims, "context_quality");
  score.dimensions.compliance = number_or_one(dims, "compliance");
  score.trend = sdk::HealthTrend::Stable;
  return score;
}

}  // namespace zevra::server::ingest
