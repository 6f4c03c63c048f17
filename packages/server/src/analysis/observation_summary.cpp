/*
 * Turns stored observations into one-line descriptions and groups them by dimension.
 * describe_observation picks a fixed template by exact dimension name and reads metrics leniently,
 * so a missing or mistyped metric prints as zero. Grouping first records each observation's
 * position under its dimension, then builds one object per group. Each object holds the group's
 * size, the newest observation, its description and up to five newest samples.
 */
#include "analysis/observation_summary.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace zevra::server::sessions {

namespace {

using sdk::Json;

// The largest number of samples kept per group.
constexpr std::size_t kSamples = 5;

// A non-negative integer metric; anything else (a fraction, even 3.0, a
// negative number, another type, a missing key) reads as 0.
std::uint64_t count_metric(const Json& o, std::string_view key) {
  const Json* m = sdk::find_member(o, key);
  return m ? sdk::read_count(*m).value_or(0) : 0;
}

// Any JSON number as a double; anything else reads as 0.0.
double number_metric(const Json& o, std::string_view key) {
  const Json* m = sdk::find_member(o, key);
  return m ? sdk::read_number(*m).value_or(0.0) : 0.0;
}

std::optional<std::string_view> dimension_of(const Json& o) {
  const Json* m = sdk::find_member(o, "dimension");
  return m ? sdk::read_string(*m) : std::nullopt;
}

}  // namespace

std::string describe_observation(const Json& o) {
  // A missing or non-text dimension reads as "unknown". No template matches that name, so it falls
  // to the generic form at the end.
  const std::string_view dim = dimension_of(o).value_or("unknown");
  if (dim == "latency")
    return fmt::format("Latency: {} calls, p50={:.0f}ms, p95={:.0f}ms", count_metric(o, "count"),
                       number_metric(o, "p50_ms"), number_metric(o, "p95_ms"));
  // Ratios are scaled to percent and rounded by {:.0f}. For example, cache_hit_rate 0.426 prints
  // "43% cache hit rate".
  if (dim == "token")
    return fmt::format("Token usage: {} total tokens, {:.0f}% cache hit rate", count_metric(o, "total_tokens"),
                       number_metric(o, "cache_hit_rate") * 100.0);
  if (dim == "cost")
    return fmt::format("Cost: ${:.4f} per turn, ${:.4f} total", number_metric(o, "cost_per_turn"),
                       number_metric(o, "total_cost"));
  if (dim == "accuracy")
    return fmt::format("Accuracy: {} lint errors, {:.0f}% test pass rate", count_metric(o, "lint_errors"),
                       number_metric(o, "test_pass_rate") * 100.0);
  if (dim == "security")
    return fmt::format("Security: {} issues, {} potential secret leaks", count_metric(o, "issues_found"),
                       count_metric(o, "secret_leaks"));
  if (dim == "reliability")
    return fmt::format("Reliability: {} operations, {:.1f}% error rate", count_metric(o, "total_ops"),
                       number_metric(o, "error_rate") * 100.0);
  if (dim == "context_quality")
    return fmt::format("Context: {} unique files tracked, {:.0f}% redundancy", count_metric(o, "unique_files"),
                       number_metric(o, "redundancy_ratio") * 100.0);
  if (dim == "orch")
    return fmt::format("Orchestration: {} agents, {} forks", count_metric(o, "active_agents"),
                       count_metric(o, "total_forks"));
  if (dim == "comm") return fmt::format("Communication: {} agent messages", count_metric(o, "message_count"));
  if (dim == "compliance")
    return fmt::format("Compliance: {} policy violations detected", count_metric(o, "violations"));
  if (dim == "memory") return fmt::format("Memory: {:.0f}% context window used", number_metric(o, "usage_pct") * 100.0);
  if (dim == "diversity")
    return fmt::format("Diversity: {:.0f}% output similarity (lower is better)",
                       number_metric(o, "similarity_score") * 100.0);
  // An unknown dimension prints its name and the whole observation as compact JSON.
  return fmt::format("{}: {}", dim, sdk::to_json_text(o));
}

Json group_observations_by_dimension(std::span<const Json> observations) {
  // Positions of each dimension's observations, in first-seen order.
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> groups;
  // Maps each dimension to its slot in groups. The keys are views into the observations, which
  // stay alive for the whole call.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const auto dim = dimension_of(observations[i]);
    if (!dim) continue;
    // try_emplace stores groups.size() only for a new dimension, so that value is the index of the
    // group pushed on the next line.
    auto [it, fresh] = index.try_emplace(*dim, groups.size());
    if (fresh) groups.emplace_back(*dim, std::vector<std::size_t>{});
    groups[it->second].second.push_back(i);
  }

  Json out = Json::array();
  for (const auto& [dim, positions] : groups) {
    // Positions are pushed in ascending order, so back() is the last stored observation of the
    // dimension.
    const Json& latest = observations[positions.back()];
    Json samples = Json::array();
    // Walks the positions from the back. For positions [0,2,5,7,9,11], the samples are 11, 9, 7, 5
    // and 2.
    for (std::size_t n = 0; n < positions.size() && n < kSamples; ++n)
      samples.push_back(observations[positions[positions.size() - 1 - n]]);
    Json g = Json::object();
    // The full group size, not capped at five like the samples.
    g["count"] = std::uint64_t{positions.size()};
    g["description"] = describe_observation(latest);
    g["dimension"] = dim;
    g["latest"] = latest;
    g["samples"] = std::move(samples);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace zevra::server::sessions
