#pragma once
// Helpers shared by the built-in detectors: typed reads of observation members
// and the common filling of a DetectedIssue.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::detectors::detail {

// An observation member read as one JSON type. A missing member, a
// non-object observation or a member of another type gives nullopt.

inline std::optional<std::string_view> string_member(const sdk::Json& obs, std::string_view key) {
  const sdk::Json* v = sdk::find_member(obs, key);
  return v ? sdk::read_string(*v) : std::nullopt;
}

/// Any JSON number, as a double.
inline std::optional<double> number_member(const sdk::Json& obs, std::string_view key) {
  const sdk::Json* v = sdk::find_member(obs, key);
  return v ? sdk::read_number(*v) : std::nullopt;
}

/// A non-negative integer; floating values (even 60.0) and negatives count as absent.
inline std::optional<std::uint64_t> count_member(const sdk::Json& obs, std::string_view key) {
  const sdk::Json* v = sdk::find_member(obs, key);
  return v ? sdk::read_count(*v) : std::nullopt;
}

/// The smaller of a and b, where a NaN operand yields the other one.
inline double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

/// a + 1 without wrapping past the largest u32.
inline std::uint32_t increment_u32(std::uint32_t a) { return a == UINT32_MAX ? a : a + 1; }

/// A new issue for `agent_id` with a fresh id.
inline sdk::DetectedIssue make_issue(std::string_view agent_id, sdk::IssueCategory category, sdk::Severity severity,
                                     double confidence, std::string description, std::string evidence,
                                     std::initializer_list<std::string_view> strategies) {
  std::vector<std::string> suggested;
  suggested.reserve(strategies.size());
  for (std::string_view s : strategies) suggested.emplace_back(s);
  return sdk::DetectedIssue{
      .id = sdk::Uuid::new_v4(),
      .agent_id = std::string(agent_id),
      .category = std::move(category),
      .severity = severity,
      .confidence = confidence,
      .description = std::move(description),
      .evidence = std::move(evidence),
      .suggested_strategies = std::move(suggested),
  };
}

}  // namespace zevra::detectors::detail
