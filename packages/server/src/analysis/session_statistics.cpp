/*
 * Derives the report sections from a snapshot. session_figures computes the shared sums, cache
 * rate and pressure mean and peak. The token, tool and context sections each call it again, then
 * add their own values, and the token section also uses the model's price row. Every ratio guards
 * its divisor and returns 0 when it is zero. Keys are inserted in byte-wise sorted order.
 */
#include "analysis/session_statistics.hpp"

#include "analysis/entry_text.hpp"
#include "analysis/model_pricing.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::Json;

std::uint64_t sum_counts(const std::map<std::string, std::uint64_t>& m) {
  std::uint64_t total = 0;
  for (const auto& [_, n] : m) total = add_counts(total, n);
  return total;
}

// A part of a zero or negative whole gives 0. For example, 3 of 12 gives 25.
double percent_of(double part, double whole) { return whole > 0.0 ? part / whole * 100.0 : 0.0; }

// A session without a model name is priced as the name "unknown".
ModelPrice price_of(const SessionSnapshot& s) { return model_pricing(s.model_name ? *s.model_name : "unknown"); }

}  // namespace

SessionFigures session_figures(const SessionSnapshot& s) {
  SessionFigures f;
  f.total_tokens = add_counts(s.total_input_tokens, s.total_output_tokens);
  const double in = static_cast<double>(s.total_input_tokens);
  // For example, 500 cache-read tokens against 2000 input tokens gives 25. Nothing caps the result
  // at 100 if cache reads exceed input.
  f.cache_hit_pct = s.total_input_tokens > 0 ? static_cast<double>(s.total_cache_read) / in * 100.0 : 0.0;
  f.total_tool_calls = sum_counts(s.tool_counts);
  f.total_tool_errors = sum_counts(s.tool_errors);
  const auto& h = s.context_pressure_history;
  // The mean is computed only when there are readings, so it stays 0 rather than dividing by zero.
  if (!h.empty()) {
    double sum = 0.0;
    for (double r : h) sum += r;
    f.mean_pressure = sum / static_cast<double>(h.size());
  }
  // The peak starts at 0. A NaN compares false and is skipped, and negative readings never lower
  // the peak.
  for (double r : h)
    if (r > f.peak_pressure) f.peak_pressure = r;
  return f;
}

Json token_analysis(const SessionSnapshot& s) {
  const SessionFigures f = session_figures(s);
  const ModelPrice price = price_of(s);
  const double in = static_cast<double>(s.total_input_tokens);
  const double out = static_cast<double>(s.total_output_tokens);
  const double cr = static_cast<double>(s.total_cache_read);
  const double gross = in * price.input_per_token + out * price.output_per_token;
  // Cache-read tokens are credited at 90% of the input price. For example, 1,000,000 read tokens
  // at 0.000003 per token save 2.7.
  const double savings = cr * price.input_per_token * 0.9;
  // With no cache counts at all, the figures are marked as estimated.
  const bool estimated = s.total_cache_read == 0 && s.total_cache_write == 0;

  Json t = Json::object();
  t["cache_hit_pct"] = sdk::json_number(f.cache_hit_pct);
  t["cache_read_tokens"] = s.total_cache_read;
  t["cache_savings_usd"] = sdk::json_number(savings);
  t["cache_write_tokens"] = s.total_cache_write;
  t["data_source"] = estimated ? "estimated (heuristic — use transcript hook for precision)" : "transcript";
  t["effective_cost_usd"] = sdk::json_number(gross - savings);
  t["gross_cost_usd"] = sdk::json_number(gross);
  // Per-token prices are scaled to a price per million tokens for display.
  t["input_price_per_1m"] = sdk::json_number(price.input_per_token * 1000000.0);
  t["input_tokens"] = s.total_input_tokens;
  t["is_estimated"] = estimated;
  t["output_price_per_1m"] = sdk::json_number(price.output_per_token * 1000000.0);
  t["output_to_input_ratio"] = sdk::json_number(s.total_input_tokens > 0 ? out / in : 0.0);
  t["output_tokens"] = s.total_output_tokens;
  t["tokens_per_event"] = sdk::json_number(
      s.event_count > 0 ? static_cast<double>(f.total_tokens) / static_cast<double>(s.event_count) : 0.0);
  t["total_tokens"] = f.total_tokens;
  return t;
}

Json tool_summary(const SessionSnapshot& s) {
  const SessionFigures f = session_figures(s);
  const double total = static_cast<double>(f.total_tool_calls);
  Json by_tool = Json::array();
  // tool_counts is a std::map, so by_tool comes out in tool-name order. A tool that appears only
  // in tool_errors gets no entry, but its errors still count in total_errors.
  for (const auto& [tool, calls] : s.tool_counts) {
    auto e = s.tool_errors.find(tool);
    const std::uint64_t errors = e == s.tool_errors.end() ? 0 : e->second;
    Json entry = Json::object();
    entry["calls"] = calls;
    // A tool with zero calls gets an error rate of 0, because percent_of guards the divisor.
    entry["error_rate_pct"] = sdk::json_number(percent_of(static_cast<double>(errors), static_cast<double>(calls)));
    entry["errors"] = errors;
    entry["pct_of_total"] = sdk::json_number(percent_of(static_cast<double>(calls), total));
    entry["tool"] = tool;
    by_tool.push_back(std::move(entry));
  }
  Json t = Json::object();
  t["by_tool"] = std::move(by_tool);
  t["error_rate_pct"] = sdk::json_number(percent_of(static_cast<double>(f.total_tool_errors), total));
  t["total_calls"] = f.total_tool_calls;
  t["total_duration_ms"] = s.total_tool_duration_ms;
  t["total_errors"] = f.total_tool_errors;
  t["unique_tools"] = std::uint64_t{s.tool_counts.size()};
  return t;
}

Json context_analysis(const SessionSnapshot& s) {
  const SessionFigures f = session_figures(s);
  Json history = Json::array();
  // Each reading is converted through ratio_percent.
  for (double r : s.context_pressure_history) history.push_back(ratio_percent(r));
  // The peak rule wins over the mean rule. A peak of 0.9 with a mean of 0.3 is "critical". A peak
  // of 0.8 with a mean of 0.65 is "warning".
  const char* status = f.peak_pressure > 0.85 ? "critical" : f.mean_pressure > 0.6 ? "warning" : "healthy";

  Json c = Json::object();
  c["avg_pressure_pct"] = sdk::json_number(f.mean_pressure * 100.0);
  c["max_pressure_pct"] = sdk::json_number(f.peak_pressure * 100.0);
  c["pressure_history"] = std::move(history);
  c["pressure_readings"] = std::uint64_t{s.context_pressure_history.size()};
  c["status"] = status;
  return c;
}

Json session_summary(const SessionSnapshot& s) {
  Json m = Json::object();
  m["subagents_spawned"] = s.subagent_count;
  // The list-length counters report how many entries the snapshot holds.
  m["total_detections"] = std::uint64_t{s.detections.size()};
  m["total_events"] = s.event_count;
  m["total_interventions"] = std::uint64_t{s.interventions.size()};
  m["total_observations"] = std::uint64_t{s.observations.size()};
  m["total_strategies"] = std::uint64_t{s.strategy_outcomes.size()};
  m["user_prompts"] = s.user_prompt_count;
  return m;
}

}  // namespace zevra::server::sessions
