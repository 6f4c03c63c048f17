#include "analysis/analysis_document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/detector_report.hpp"
#include "analysis/duration_text.hpp"
#include "analysis/entry_text.hpp"
#include "analysis/event_log.hpp"
#include "analysis/hook_trace.hpp"
#include "analysis/model_pricing.hpp"
#include "analysis/observation_summary.hpp"
#include "analysis/prompt_instances.hpp"
#include "analysis/tool_instances.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::Json;

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json copy_all(std::span<const Json> items) { return Json(Json::array_t(items.begin(), items.end())); }

}  // namespace

std::int64_t whole_seconds_between(sdk::Timestamp from, sdk::Timestamp to) {
  const __int128 nanos = (static_cast<__int128>(to.secs) - from.secs) * 1000000000 +
                         (static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos));
  return static_cast<std::int64_t>(nanos / 1000000000);  // division cuts toward zero
}

std::string stop_analysis(const std::optional<std::string>& stop_reason, SessionStatus status) {
  if (stop_reason && status == SessionStatus::Completed) return "✅ Completed: " + *stop_reason;
  if (stop_reason && status == SessionStatus::Failed) return "❌ Failed: " + *stop_reason;
  if (!stop_reason && status == SessionStatus::Running) return "🟢 Still running";
  return fmt::format("Status: {}", status_debug_name(status));
}

std::string health_verdict(const std::optional<sdk::HealthScore>& health) {
  if (!health) return "No health data yet";
  const double overall = health->overall;
  if (overall > 0.8) return "Healthy — agent performing well across all dimensions";
  if (overall > 0.6) return "Moderate — some dimensions need attention";
  if (overall > 0.4) return "Degraded — multiple issues detected";
  return "Critical — agent requires immediate intervention";
}

std::vector<std::string> recommendations(const SessionSnapshot& s, const SessionFigures& f) {
  std::vector<std::string> out;
  if (f.total_tokens >= 1001 && f.cache_hit_pct < 20.0)
    out.emplace_back("Low cache hit rate — enable prompt caching to reduce costs");
  if (f.total_tool_errors > 0 && static_cast<double>(f.total_tool_errors) /
                                         static_cast<double>(std::max<std::uint64_t>(f.total_tool_calls, 1)) >
                                     0.1)
    out.emplace_back("High tool error rate — review tool definitions and error handling");
  if (f.mean_pressure > 0.75) out.emplace_back("Context pressure consistently high — compact more aggressively");
  if (s.subagent_count > 5) out.emplace_back("High subagent spawn count — consider consolidating tasks");
  if (s.event_count > 100 && s.detections.empty())
    out.emplace_back("No issues detected across many events — agent is running well");
  return out;
}

Json prompt_entries(std::span<const std::string> prompt_history) {
  Json out = Json::array();
  std::uint64_t index = 0;
  for (const std::string& text : prompt_history) {
    Json e = Json::object();
    e["estimated_tokens"] = estimate_tokens(text.size());
    e["index"] = ++index;
    e["length"] = std::uint64_t{text.size()};
    e["text"] = text;
    out.push_back(std::move(e));
  }
  return out;
}

Json analysis_not_found(std::string_view id) {
  Json j = Json::object();
  j["error"] = "session not found";
  j["id"] = id;
  return j;
}

Json build_analysis(const SessionSnapshot& s, sdk::Timestamp now) {
  const SessionFigures figures = session_figures(s);
  const std::int64_t duration = whole_seconds_between(s.created_at, s.completed_at.value_or(now));
  Json event_log = build_full_event_log(s.events);
  const std::uint64_t logged = event_log.size();

  Json d = Json::object();
  d["agent_type"] = s.agent_type;
  d["context_analysis"] = context_analysis(s);
  d["detection_details"] = copy_all(s.detections);
  d["detector_report"] = build_detector_report(s.detections, s.interventions, s.strategy_outcomes);
  d["duration_display"] = format_duration(duration);
  d["duration_secs"] = duration;
  d["event_count"] = logged;
  d["event_log"] = std::move(event_log);
  d["health_score"] = s.health_score ? s.health_score->serialize() : Json(nullptr);
  d["health_verdict"] = health_verdict(s.health_score);
  d["hook_trace"] = build_hook_trace(s.events, s.hook_names);
  d["intervention_details"] = copy_all(s.interventions);
  d["model"] = optional_text(s.model_name);
  d["model_family"] = model_pricing(s.model_name ? *s.model_name : "unknown").display_name;
  d["observation_details"] = group_observations_by_dimension(s.observations);
  d["preset"] = s.preset;
  d["prompt_history"] = prompt_entries(s.prompt_history);
  d["prompt_instances"] = build_prompt_instances(s.events, s.prompt_history);
  Json advice = Json::array();
  for (std::string& text : recommendations(s, figures)) advice.push_back(std::move(text));
  d["recommendations"] = std::move(advice);
  d["session_id"] = s.id;
  d["session_summary"] = session_summary(s);
  d["status"] = status_json_text(s.status);
  d["stop_analysis"] = stop_analysis(s.stop_reason, s.status);
  d["stop_reason"] = optional_text(s.stop_reason);
  d["strategy_details"] = copy_all(s.strategy_outcomes);
  d["task"] = s.task;
  d["token_analysis"] = token_analysis(s);
  d["tool_instances"] = build_tool_instances(s.events);
  d["tool_summary"] = tool_summary(s);
  return d;
}

}  // namespace zevra::server::sessions
