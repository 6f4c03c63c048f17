/*
 * Builds the analysis document of one session by appending JSON text directly rather than
 * assembling a value tree. `write_analysis` first derives the figures and the duration, reserves
 * room, then writes each member through `ObjectText` in alphabetical key order. Nested parts are
 * handed to the detector report, event log, hook trace, prompt and tool instance writers, each
 * appending into the member's string. `build_analysis` parses that text back into a `Json`, and
 * the small helpers turn status, health and figures into display text.
 */
#include "analysis/analysis_document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/detector_report.hpp"
#include "analysis/duration_text.hpp"
#include "analysis/entry_text.hpp"
#include "analysis/event_log.hpp"
#include "analysis/hook_trace.hpp"
#include "analysis/model_pricing.hpp"
#include "analysis/object_text.hpp"
#include "analysis/observation_summary.hpp"
#include "analysis/prompt_instances.hpp"
#include "analysis/tool_instances.hpp"

namespace zevra::server::sessions {

using sdk::Json;

std::int64_t whole_seconds_between(sdk::Timestamp from, sdk::Timestamp to) {
  // The 128-bit product keeps secs x 10^9 from overflowing 64 bits. For example, from 10 s
  // 900000000 ns to 12 s 100000000 ns gives 2 x 10^9 - 800000000 = 1200000000 ns, which is 1 s;
  // swapping the two gives -1 s.
  const __int128 nanos = (static_cast<__int128>(to.secs) - from.secs) * 1000000000 +
                         (static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos));
  return static_cast<std::int64_t>(nanos / 1000000000);  // division cuts toward zero
}

// Only a matching pair of reason and status gets a special text; for example, Completed without a
// reason, or Running with one, falls through to "Status: <name>".
std::string stop_analysis(const std::optional<std::string>& stop_reason, SessionStatus status) {
  if (stop_reason && status == SessionStatus::Completed) return "✅ Completed: " + *stop_reason;
  if (stop_reason && status == SessionStatus::Failed) return "❌ Failed: " + *stop_reason;
  if (!stop_reason && status == SessionStatus::Running) return "🟢 Still running";
  return fmt::format("Status: {}", status_debug_name(status));
}

std::string health_verdict(const std::optional<sdk::HealthScore>& health) {
  if (!health) return "No health data yet";
  const double overall = health->overall;
  // The bounds are strict, so an overall score of exactly 0.8 reads as Moderate and exactly 0.4 as
  // Critical.
  if (overall > 0.8) return "Healthy — agent performing well across all dimensions";
  if (overall > 0.6) return "Moderate — some dimensions need attention";
  if (overall > 0.4) return "Degraded — multiple issues detected";
  return "Critical — agent requires immediate intervention";
}

std::vector<std::string> recommendations(const SessionSnapshot& s, const SessionFigures& f) {
  std::vector<std::string> out;
  // The bound of 1001 means more than a thousand tokens, so a short session with little caching
  // does not draw this advice.
  if (f.total_tokens >= 1001 && f.cache_hit_pct < 20.0)
    out.emplace_back("Low cache hit rate — enable prompt caching to reduce costs");
  // `max(..., 1)` keeps the division defined when errors exist but no calls were counted. With 3
  // errors in 20 calls the rate is 0.15 and the advice is added; with 2 in 20 it is exactly 0.1
  // and is not.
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
    // The pre-increment makes the index 1-based: the first prompt gets 1.
    e["index"] = ++index;
    e["length"] = std::uint64_t{text.size()};
    e["text"] = text;
    out.push_back(std::move(e));
  }
  return out;
}

Json session_not_found(std::string_view id) {
  Json j = Json::object();
  j["error"] = "session not found";
  j["id"] = id;
  return j;
}

void write_analysis(std::string& out, const SessionSnapshot& s, sdk::Timestamp now) {
  const SessionFigures figures = session_figures(s);
  const std::int64_t duration = whole_seconds_between(s.created_at, s.completed_at.value_or(now));
  // Room for the usual document at once: growing a large text step by step
  // costs more than the rest of the writing.
  out.reserve(out.size() + 64 * 1024 + s.events.size() * 1024 + s.observations.size() * 64 +
              (s.detections.size() + s.interventions.size() + s.strategy_outcomes.size()) * 512);
  std::size_t logged = 0;  // "event_count" comes before the log it counts
  // `has_log_entry` applies the same skip rules as `write_full_event_log`, so this count equals
  // the number of entries that log will hold, even though the log is written after it.
  for (const sdk::AgentEvent& ev : s.events) logged += has_log_entry(ev) ? 1 : 0;

  // Members go in ascending key order; a new key has to be inserted at its sorted place to keep
  // the document in that order.
  ObjectText d(out);
  d.text("agent_type", s.agent_type);
  d.value("context_analysis", context_analysis(s));
  write_json_array(d.member("detection_details"), s.detections);
  write_detector_report(d.member("detector_report"), s.detections, s.interventions, s.strategy_outcomes);
  d.text("duration_display", format_duration(duration));
  d.integer("duration_secs", duration);
  d.count("event_count", logged);
  write_full_event_log(d.member("event_log"), s.events);
  if (s.health_score) {
    d.value("health_score", s.health_score->serialize());
  } else {
    d.null("health_score");
  }
  d.text("health_verdict", health_verdict(s.health_score));
  write_hook_trace(d.member("hook_trace"), s.events, s.hook_names);
  write_json_array(d.member("intervention_details"), s.interventions);
  if (s.model_name) {
    d.text("model", *s.model_name);
  } else {
    d.null("model");
  }
  // Without a model name the lookup runs on "unknown", which contains none of the pricing words,
  // so the family is the default row's display name.
  d.text("model_family", model_pricing(s.model_name ? *s.model_name : "unknown").display_name);
  d.value("observation_details", group_observations_by_dimension(s.observations));
  d.text("preset", s.preset);
  d.value("prompt_history", prompt_entries(s.prompt_history));
  write_prompt_instances(d.member("prompt_instances"), s.events, s.prompt_history);
  // `member` hands back the raw text of the value, so the array brackets, commas and string
  // escaping are written by hand here.
  std::string& advice = d.member("recommendations");
  advice.push_back('[');
  bool first = true;
  for (const std::string& text : recommendations(s, figures)) {
    if (!first) advice.push_back(',');
    first = false;
    sdk::write_json_string(advice, text);
  }
  advice.push_back(']');
  d.text("session_id", s.id);
  d.value("session_summary", session_summary(s));
  d.text("status", status_json_text(s.status));
  d.text("stop_analysis", stop_analysis(s.stop_reason, s.status));
  if (s.stop_reason) {
    d.text("stop_reason", *s.stop_reason);
  } else {
    d.null("stop_reason");
  }
  write_json_array(d.member("strategy_details"), s.strategy_outcomes);
  d.text("task", s.task);
  d.value("token_analysis", token_analysis(s));
  write_tool_instances(d.member("tool_instances"), s.events);
  d.value("tool_summary", tool_summary(s));
  d.close();
}

Json build_analysis(const SessionSnapshot& s, sdk::Timestamp now) {
  std::string text;
  write_analysis(text, s, now);
  // The text is parsed back so callers that need a value get the same document that
  // `write_analysis` streams.
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
