/*
 * Builds a session's nine-dimension health. Every dimension starts at 1.0, and each observation
 * that health_mark_of maps to a slot overwrites that slot's score. The scores come either from a
 * walk over the observations or from the latest per-slot readings an ObservationList keeps.
 * overall_health then weights the nine scores, and health_object and health_score_from_object
 * convert between the scores and the reply's JSON form. Only six of the nine scores can be set
 * from observations; accuracy, reliability and compliance stay at 1.0 in both computations.
 */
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

// Adds the weights left to right at compile time; the result is the divisor of overall_health.
constexpr double weight_sum() {
  double sum = 0.0;
  for (double w : kWeights) sum += w;
  return sum;
}

// 0.8599999999999999: the floating-point sum of the weights, not 0.86.
constexpr double kWeightSum = weight_sum();

// A missing key, or a value that read_number rejects, such as null, reads as 1.0, the healthy
// score.
double number_or_one(const Json& obj, std::string_view key) {
  if (const Json* v = sdk::find_member(obj, key)) {
    if (auto n = sdk::read_number(*v)) return *n;
  }
  return 1.0;
}

}  // namespace

namespace {

// Sets all nine scores to 1.0; any other field of HealthDimensions keeps its default.
sdk::HealthDimensions all_healthy() {
  sdk::HealthDimensions d;
  d.token_efficiency = d.latency = d.cost = d.accuracy = d.orchestration = d.security = d.reliability =
      d.context_quality = d.compliance = 1.0;
  return d;
}

// Returns a reference so that callers can assign through it. ContextQuality, and any slot value
// not listed, lands on context_quality.
double& score_of(sdk::HealthDimensions& d, HealthSlot slot) {
  switch (slot) {
    case HealthSlot::TokenEfficiency: return d.token_efficiency;
    case HealthSlot::Latency: return d.latency;
    case HealthSlot::Cost: return d.cost;
    case HealthSlot::Orchestration: return d.orchestration;
    case HealthSlot::Security: return d.security;
    case HealthSlot::ContextQuality: break;
  }
  return d.context_quality;
}

}  // namespace

sdk::HealthDimensions compute_health_dimensions(const std::vector<Json>& observations) {
  sdk::HealthDimensions d = all_healthy();
  for (const Json& obs : observations) {
    const HealthMark mark = health_mark_of(obs);
    // Later observations overwrite earlier ones, so with oldest-first input the newest mark per
    // slot wins. An observation without a slot changes nothing.
    if (mark.slot) score_of(d, *mark.slot) = mark.score;
  }
  return d;
}

sdk::HealthDimensions session_health_dimensions(const ObservationList& observations) {
  // The list keeps each dimension's newest reading as it changes.
  sdk::HealthDimensions d = all_healthy();
  // Relies on the slot enum counting from 0 up to kHealthSlots - 1.
  for (std::size_t i = 0; i < kHealthSlots; ++i) {
    const auto slot = static_cast<HealthSlot>(i);
    // A slot with no reading keeps 1.0.
    if (auto score = observations.latest_health(slot)) score_of(d, slot) = *score;
  }
  return d;
}

double overall_health(const sdk::HealthDimensions& d) {
  const double scores[9] = {d.token_efficiency, d.latency,     d.cost,
                            d.accuracy,         d.orchestration, d.security,
                            d.reliability,      d.context_quality, d.compliance};
  double sum = 0.0;
  for (int i = 0; i < 9; ++i) sum += kWeights[i] * scores[i];
  // With all nine scores at 1.0 the sum equals kWeightSum exactly, so the result is exactly 1.0.
  // If security drops to 0 and every other score is 1.0, the result is (0.86 - 0.12) / 0.86 ≈
  // 0.8605.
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
  // The trend is always "stable"; nothing here compares the scores with earlier ones.
  health["trend"] = "stable";
  health["dimensions"] = std::move(dims);
  return health;
}

sdk::HealthScore health_score_from_object(std::string agent_id, const Json& health) {
  // Used when "dimensions" is missing, so every dimension reads as 1.0.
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
