/*
 * Reads one observation's JSON as a health dimension and a score. ObservationList calls it on
 * every append and on every full recompute, to keep each dimension's newest score. A missing or
 * non-string "dimension", an unknown dimension, or a missing key under a known one gives a mark
 * with no slot.
 */
#include "session/observation_list.hpp"

#include <algorithm>
#include <string_view>

namespace zevra::server {

namespace {

// Example: x = 0.4 gives 0.6, and any x of 1 or more gives 0. A negative x is not clipped: x =
// -0.5 gives 1.5.
double clipped_inverse(double x) { return std::max(0.0, 1.0 - std::min(x, 1.0)); }

std::optional<double> number_at(const sdk::Json& obs, std::string_view key) {
  const sdk::Json* value = sdk::find_member(obs, key);
  return value != nullptr ? sdk::read_number(*value) : std::nullopt;
}

HealthMark mark(HealthSlot slot, double score) { return HealthMark{slot, score}; }

}  // namespace

HealthMark health_mark_of(const sdk::Json& obs) {
  const sdk::Json* dim = sdk::find_member(obs, "dimension");
  if (dim == nullptr) return {};
  const auto text = sdk::read_string(*dim);
  if (!text) return {};
  const std::string_view dimension = *text;
  if (dimension == "token") {
    if (auto x = number_at(obs, "cache_hit_rate")) return mark(HealthSlot::TokenEfficiency, *x);
  } else if (dimension == "latency") {
    // Example: 2500 ms gives 2500 / 5000 = 0.5, so the score is 0.5. An average of 5000 ms or more
    // scores 0.
    if (auto x = number_at(obs, "avg_ms")) return mark(HealthSlot::Latency, clipped_inverse(*x / 5000.0));
  } else if (dimension == "cost") {
    // Example: a cost_per_turn of 1.0 gives 1.0 * 0.5 = 0.5, so the score is 0.5. A cost of 2 or
    // more scores 0.
    if (auto x = number_at(obs, "cost_per_turn")) return mark(HealthSlot::Cost, clipped_inverse(*x * 0.5));
  } else if (dimension == "orchestration") {
    if (auto x = number_at(obs, "multi_agent_score")) return mark(HealthSlot::Orchestration, *x);
  } else if (dimension == "context_quality") {
    if (auto x = number_at(obs, "context_ratio")) return mark(HealthSlot::ContextQuality, clipped_inverse(*x));
  } else if (dimension == "security") {
    // Only a non-negative integer counts here.
    if (const sdk::Json* n = sdk::find_member(obs, "issues_found")) {
      if (auto count = sdk::read_count(*n)) return mark(HealthSlot::Security, *count == 0 ? 1.0 : 0.7);
    }
  }
  return {};
}

}  // namespace zevra::server
