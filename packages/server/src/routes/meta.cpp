// Self-improvement: an improvement cycle over the finished sessions, a
// weakness list, rule proposals and A/B tests. Everything is recomputed from
// the store on each call; nothing is kept.

#include "routes/meta.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "routes/route_table.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::server {

namespace meta {

namespace {

// Per-session counts built by figures_of: tool_errors and tool_calls are totals over the per-tool
// maps, while erring_tools is the number of tools with an entry in the error map.
struct Figures {
  std::uint64_t detections = 0;
  std::uint64_t interventions = 0;
  std::uint64_t tool_errors = 0;
  std::uint64_t erring_tools = 0;
  std::uint64_t tool_calls = 0;
};

std::uint64_t sum_of(const std::map<std::string, std::uint64_t>& m) {
  std::uint64_t total = 0;
  for (const auto& [name, n] : m) total = sdk::saturating_add(total, n);
  return total;
}

// Detections and interventions are counted by vector size; a tool listed in tool_errors counts
// toward erring_tools even if its error count is 0.
Figures figures_of(const SessionState& s) {
  return Figures{s.detections.size(), s.interventions.size(), sum_of(s.tool_errors), s.tool_errors.size(),
                 sum_of(s.tool_counts)};
}

// Only Completed and Failed count as finished; improve skips every other status.
bool finished(const SessionState& s) {
  return s.status == SessionStatus::Completed || s.status == SessionStatus::Failed;
}

// Lets a group keep its worst severity: "critical" is 2, "warning" 1, and any other text, "info"
// included, is 0.
int severity_rank(std::string_view s) { return s == "critical" ? 2 : s == "warning" ? 1 : 0; }

}  // namespace

std::vector<sdk::Json> weakness_instances(const SessionState& s) {
  const Figures f = figures_of(s);
  // Mean of the pressure samples; with no samples it stays 0.0, so the high-pressure rule below
  // cannot fire.
  double pressure = 0.0;
  for (double p : s.context_pressure_history) pressure += p;
  if (!s.context_pressure_history.empty()) pressure /= static_cast<double>(s.context_pressure_history.size());

  std::vector<sdk::Json> out;
  // Each instance carries a count of 1 and the severity its rule chose; improve groups instances
  // by pattern and adds up the counts.
  auto add = [&](const char* pattern, const char* severity, std::string detail) {
    out.push_back(sdk::Json{{"agent_type", s.agent_type},
                            {"count", 1u},
                            {"detail", std::move(detail)},
                            {"pattern", pattern},
                            {"session_id", s.id},
                            {"severity", severity}});
  };
  // Errors per call, dividing by 1 when there were no calls. Example: 4 errors over 10 calls gives
  // 0.4, a warning; 6 over 10 gives 0.6, critical; 3 over 10 is exactly 0.3 and does not fire.
  const double rate = static_cast<double>(f.tool_errors) / static_cast<double>(f.tool_calls == 0 ? 1 : f.tool_calls);
  if (rate > 0.3)
    add("high_tool_error_rate", rate > 0.5 ? "critical" : "warning",
        fmt::format("{:.0f}% tool error rate ({} errors / {} calls)", rate * 100.0, f.tool_errors, f.tool_calls));
  // Fires only with more than 10 tool calls and no detection at all; exactly 10 calls is not
  // enough.
  if (f.detections == 0 && f.tool_calls > 10)
    add("undetected_issues", "info",
        fmt::format("{} tool calls with 0 detections — detectors may be too lenient", f.tool_calls));
  // The mean picks the level: 0.8 gives info, 0.9 gives warning, 0.7 or less gives nothing.
  if (pressure > 0.7)
    add("high_context_pressure", pressure > 0.85 ? "warning" : "info",
        fmt::format("Avg context pressure: {:.0f}%", pressure * 100.0));
  // Needs at least one intervention and fewer interventions than detections: 5 detections with 2
  // interventions fires, while 5 with none, or 5 with 5, does not.
  if (f.interventions > 0 && f.interventions < f.detections)
    add("intervention_gap", "warning",
        fmt::format("{} detections but only {} interventions — strategies undershooting", f.detections,
                    f.interventions));
  return out;
}

// The weakness list's lighter rule set: items carry no severity or count and are drawn from every
// session, finished or not.
std::vector<sdk::Json> weakness_items(const SessionState& s) {
  const Figures f = figures_of(s);
  std::vector<sdk::Json> out;
  auto add = [&](const char* pattern, std::string detail) {
    out.push_back(
        sdk::Json{{"agent_type", s.agent_type}, {"detail", std::move(detail)}, {"pattern", pattern}, {"session_id", s.id}});
  };
  if (f.tool_errors > 0) add("tool_errors", fmt::format("{} tool errors across {} tools", f.tool_errors, f.erring_tools));
  const auto& samples = s.context_pressure_history;
  // max_element is reached only after any_of found a sample above 0.8, so the history is never
  // empty there.
  if (std::any_of(samples.begin(), samples.end(), [](double p) { return p > 0.8; })) {
    const double max = *std::max_element(samples.begin(), samples.end());
    add("context_pressure_spike", fmt::format("Context pressure exceeded 80% (max: {:.0f}%)", max * 100.0));
  }
  return out;
}

// Each proposal gets a UUID generated on this call, so the same session yields different ids on
// every request.
std::vector<sdk::Json> rule_edits(const SessionState& s) {
  const Figures f = figures_of(s);
  std::vector<sdk::Json> out;
  auto add = [&](const char* rule, std::string change, const char* impact) {
    out.push_back(sdk::Json{{"change", std::move(change)},
                            {"id", sdk::new_uuid_string()},
                            {"impact", impact},
                            {"rule", rule},
                            {"session_id", s.id}});
  };
  // The tool_calls guard keeps sessions without calls out; the ratio uses the same 0.3 limit as
  // the tool error rate weakness.
  if (f.tool_calls > 0 && static_cast<double>(f.tool_errors) / static_cast<double>(f.tool_calls) > 0.3)
    add("tool_error_threshold", fmt::format("Lower tool error threshold from 0.2 to 0.15 for {} sessions", s.agent_type),
        "high");
  // More than 5 detections proposes a medium-impact change; exactly 5 does not.
  if (f.detections > 5)
    add("detection_budget",
        fmt::format("{} detections in one session — consider increasing intervention aggressiveness", f.detections),
        "medium");
  return out;
}

// Holds one read lock for the whole scan and reply building, grouping each finished session's
// weakness instances by pattern.
HttpResponse improve(const AppState& state, RouteCall&) {
  sdk::Json reply;
  {
    auto sessions = state.session_store.read();
    std::size_t analysed = 0, found = 0;
    std::unordered_map<std::string, sdk::Json> groups;  // pattern -> WeaknessPattern
    for (const auto& [id, s] : *sessions) {
      if (!finished(s)) continue;
      ++analysed;
      for (sdk::Json& inst : weakness_instances(s)) {
        ++found;
        const std::string pattern = inst["pattern"].get<std::string>();
        const std::string severity = inst["severity"].get<std::string>();
        // The first instance of a pattern creates its group with count 0 and that instance's
        // severity; later instances reuse the group.
        auto [it, fresh] = groups.try_emplace(
            pattern, sdk::Json{{"count", 0u}, {"instances", sdk::Json::array()}, {"pattern", pattern}, {"severity", severity}});
        sdk::Json& g = it->second;
        g["count"] = g["count"].get<std::uint64_t>() + 1;
        // A group's severity only rises: a warning group that later receives a critical instance
        // reports critical.
        if (severity_rank(severity) > severity_rank(g["severity"].get<std::string>())) g["severity"] = severity;
        g["instances"].push_back(std::move(inst));
      }
    }
    // Also taken when sessions exist but none is Completed or Failed; sessions_available then
    // shows how many exist.
    if (analysed == 0) {
      reply = sdk::Json{{"completed_sessions", 0u},
                        {"message", "No completed sessions to analyze. Run some agent sessions first."},
                        {"sessions_available", sessions->size()},
                        {"status", "not_enough_data"}};
    } else {
      sdk::Json weaknesses = sdk::Json::array();
      // Groups come out in unordered_map iteration order, which is unspecified, so the array's
      // order may change between runs.
      for (auto& [pattern, g] : groups) weaknesses.push_back(std::move(g));
      // found counts instances, so two sessions hitting the same pattern add 2 to weaknesses_found
      // but one element to weaknesses.
      reply = sdk::Json{{"message", fmt::format("Analyzed {} sessions, found {} weakness patterns", analysed, found)},
                        {"sessions_analyzed", analysed},
                        {"status", "completed"},
                        {"weaknesses", std::move(weaknesses)},
                        {"weaknesses_found", found}};
    }
  }
  return json_reply(reply);
}

HttpResponse weaknesses(const AppState& state, RouteCall&) {
  sdk::Json reply;
  {
    auto sessions = state.session_store.read();
    std::uint64_t completed = 0, detections = 0, interventions = 0;
    sdk::Json items = sdk::Json::array();
    for (const auto& [id, s] : *sessions) {
      completed += finished(s);
      detections += s.detections.size();
      interventions += s.interventions.size();
      for (sdk::Json& w : weakness_items(s)) items.push_back(std::move(w));
    }
    const std::size_t total = items.size();
    reply = sdk::Json{{"completed_sessions", completed}, {"session_count", sessions->size()},
                      {"total", total},                  {"total_detections", detections},
                      {"total_interventions", interventions}, {"weaknesses", std::move(items)}};
  }
  return json_reply(reply);
}

HttpResponse edits(const AppState& state, RouteCall&) {
  sdk::Json reply;
  {
    auto sessions = state.session_store.read();
    std::uint64_t completed = 0;
    sdk::Json items = sdk::Json::array();
    for (const auto& [id, s] : *sessions) {
      completed += finished(s);
      for (sdk::Json& e : rule_edits(s)) items.push_back(std::move(e));
    }
    const std::size_t total = items.size();
    reply = sdk::Json{{"completed_sessions", completed}, {"edits", std::move(items)}, {"total", total}};
  }
  return json_reply(reply);
}

// Changes no state; the reply only echoes the id from the path, as reject_edit does.
HttpResponse accept_edit(const AppState&, RouteCall& call) {
  return json_reply(sdk::Json{{"accepted", call.path_text}, {"status", "rule_updated"}});
}

HttpResponse reject_edit(const AppState&, RouteCall& call) { return json_reply(sdk::Json{{"rejected", call.path_text}}); }

HttpResponse ab_tests(const AppState& state, RouteCall&) {
  // The read lock lasts only for this expression; the count covers every stored session, finished
  // or not.
  const std::size_t available = state.session_store.read()->size();
  return json_reply(sdk::Json{{"ab_tests", sdk::Json::array()},
                              {"message", "A/B testing requires 2+ completed sessions with different harness configs"},
                              {"sessions_available", available},
                              {"total", 0u}});
}

}  // namespace meta

// An entry reaches the table only if its method and path equal a row in route_table() exactly.
std::vector<GroupRoute> meta_routes() {
  return {
      {"POST", "/api/v1/meta/improve", meta::improve},
      {"GET", "/api/v1/meta/weaknesses", meta::weaknesses},
      {"GET", "/api/v1/meta/edits", meta::edits},
      {"POST", "/api/v1/meta/edits/{id}/accept", meta::accept_edit},
      {"POST", "/api/v1/meta/edits/{id}/reject", meta::reject_edit},
      {"GET", "/api/v1/meta/ab-tests", meta::ab_tests},
  };
}

}  // namespace zevra::server
