/*
 * Per-agent health records: HealthScore holds an overall score, the twelve HealthDimensions scores
 * and a HealthTrend, each with a JSON serialize and a deserialize that reports failure through a
 * Result.
 */
#pragma once
// Health records: an overall score, twelve dimension scores and a trend.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::sdk {

enum class HealthTrend : std::uint8_t { Improving, Stable, Degrading };

/// "Improving", "Stable", "Degrading".
std::string_view name_of(HealthTrend t);
Json serialize(HealthTrend t);
// A named free function, since an enum cannot carry a static deserialize.
Result<HealthTrend> deserialize_health_trend(const Json& v);

struct HealthDimensions {
  double token_efficiency = 0.0;
  double latency = 0.0;
  double cost = 0.0;
  double accuracy = 0.0;
  double orchestration = 0.0;
  // Optional, like memory and diversity: an absent score is not 0.0, and the two compare unequal.
  std::optional<double> communication;
  double security = 0.0;
  double reliability = 0.0;
  double context_quality = 0.0;
  std::optional<double> memory;
  double compliance = 0.0;
  std::optional<double> diversity;

  Json serialize() const;
  static Result<HealthDimensions> deserialize(const Json& v);
  friend bool operator==(const HealthDimensions&, const HealthDimensions&) = default;
};

struct HealthScore {
  std::string agent_id;
  double overall = 0.0;
  HealthDimensions dimensions;
  // Defaults to Stable.
  HealthTrend trend = HealthTrend::Stable;

  Json serialize() const;
  static Result<HealthScore> deserialize(const Json& v);
  friend bool operator==(const HealthScore&, const HealthScore&) = default;
};

}  // namespace zevra::sdk
