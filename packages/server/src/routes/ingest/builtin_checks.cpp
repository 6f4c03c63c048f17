#include "routes/ingest/builtin_checks.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "zevra/sdk/text.hpp"

namespace zevra::server::ingest {

namespace {

using sdk::Json;

constexpr std::size_t kLoopRunMin = 4;
constexpr double kStaleContextThreshold = 0.85;
constexpr double kStaleContextCritical = 0.95;
constexpr double kErrorRateThreshold = 0.2;
constexpr std::uint64_t kCostMinEvents = 5;
constexpr double kCostTokensPerEvent = 5000.0;
constexpr std::size_t kSecretScanDepth = 20;

struct SecretPattern {
  std::string_view text;  // lower case; matched against the lower-cased content
  std::string_view label;
};

// Tried in this order; the first that occurs names the leak.
constexpr SecretPattern kSecretPatterns[] = {
    {"sk-", "OpenAI API key"},
    {"api_key=", "API key assignment"},
    {"api_key:", "API key in config"},
    {"bearer ", "Bearer token in header"},
    {"password=", "Password assignment"},
    {"password:", "Password in config"},
    {"passwd=", "Password in config"},
    {"-----begin rsa private key", "Private key"},
    {"-----begin openssh private key", "SSH private key"},
    {"ghp_", "GitHub PAT"},
    {"xoxb-", "Slack bot token"},
    {"xoxp-", "Slack user token"},
    {"akia", "AWS access key"},
    {"secret_key=", "Secret key assignment"},
    {"secret_key:", "Secret key in config"},
    {"access_token=", "Access token in output"},
};

Json detection_item(std::string_view category, std::string_view severity, double confidence,
                    std::string description) {
  Json item = Json::object();
  item["category"] = category;
  item["severity"] = severity;
  item["confidence"] = sdk::json_number(confidence);
  item["description"] = std::move(description);
  return item;
}

const std::string* tool_of(const sdk::AgentEvent& event) {
  if (const auto* start = event.get_if<sdk::AgentEvent::ToolCallStart>()) return &start->tool;
  if (const auto* end = event.get_if<sdk::AgentEvent::ToolCallEnd>()) return &end->tool;
  return nullptr;
}

bool same_tool(const sdk::AgentEvent& event, const std::string& tool) {
  const std::string* other = tool_of(event);
  return other != nullptr && *other == tool;
}

// The runs are the longest stretches of consecutive events with one non-empty
// tool, reported oldest first. Only a run of at least kLoopRunMin events can
// be reported, and such a run covers one index of every residue modulo
// kLoopRunMin; so the walk probes only the indices k * kLoopRunMin + (kLoopRunMin - 1)
// and, when a probe has a tool, widens it to its whole run. Events between two
// probes that belong to no probed run cannot be part of a reported run, and
// are never looked at (the ring holds up to 1,000 events and the check runs on
// every open gate).
void loop_check(const SessionState& s, BuiltinFindings& out) {
  const auto& ring = s.events;
  const std::size_t n = ring.size();
  std::size_t probe = kLoopRunMin - 1;
  while (probe < n) {
    const std::string* tool = tool_of(ring[probe]);
    if (tool == nullptr || tool->empty()) {
      probe += kLoopRunMin;
      continue;
    }
    // The run containing the probe is [i, j); its first event follows one of
    // another (or no) tool, as in a walk from the oldest event.
    std::size_t i = probe;
    while (i > 0 && same_tool(ring[i - 1], *tool)) --i;
    std::size_t j = probe + 1;
    while (j < n && same_tool(ring[j], *tool)) ++j;
    const std::size_t run = j - i;
    if (run >= kLoopRunMin && !s.reported_loop_tools.contains(*tool)) {
      const bool followed = j < n;
      std::string description = fmt::format(
          "Loop detected: '{}' called {} times consecutively (events #{}-#{}) \u2014 agent may be stuck "
          "retrying the same action.",
          *tool, run, i + 1, j);
      if (followed) {
        description +=
            " Check if the tool result is being ignored or the agent is falling into a repetitive pattern.";
      }
      out.detections.push_back(detection_item("loop", "Warning", 0.85, std::move(description)));
    }
    // The next run starts at j; its first probe is the first one at or after j.
    probe = j - j % kLoopRunMin + (kLoopRunMin - 1);
  }
}

void stale_context_check(const SessionState& s, BuiltinFindings& out) {
  if (s.reported_categories.contains("stale_context") || s.context_pressure_history.empty()) return;
  const double r = s.context_pressure_history.back();
  if (!(r > kStaleContextThreshold)) return;
  const double pct = r * 100.0;
  out.detections.push_back(detection_item(
      "stale_context", r > kStaleContextCritical ? "Critical" : "Warning", r,
      fmt::format("Context pressure at {:.0f}% \u2014 agent may be losing track of earlier context. Consider "
                  "compacting or starting fresh.",
                  pct)));
  Json strategy = Json::object();
  strategy["strategy"] = "compact";
  strategy["detection"] = "stale_context";
  strategy["intervention"] = fmt::format("Compact: reduce context from {:.0f}% to target 60%", pct);
  out.strategies.push_back(std::move(strategy));
}

std::uint64_t sum_counts(const std::map<std::string, std::uint64_t>& counts) {
  std::uint64_t total = 0;
  for (const auto& [name, n] : counts) total = sdk::saturating_add(total, n);
  return total;
}

void accuracy_risk_check(const SessionState& s, BuiltinFindings& out) {
  if (s.reported_categories.contains("accuracy_risk")) return;
  const std::uint64_t calls = sum_counts(s.tool_counts);
  const std::uint64_t errors = sum_counts(s.tool_errors);
  if (calls == 0 || errors == 0) return;
  const double rate = static_cast<double>(errors) / static_cast<double>(calls);
  if (!(rate > kErrorRateThreshold)) return;
  out.detections.push_back(detection_item(
      "accuracy_risk", "Error", rate,
      fmt::format("High tool error rate: {}/{} calls failed ({:.0f}%). Review tool definitions and permissions.",
                  errors, calls, rate * 100.0)));
}

void cost_anomaly_check(const SessionState& s, BuiltinFindings& out) {
  if (s.reported_categories.contains("cost_anomaly") || s.event_count <= kCostMinEvents) return;
  const std::uint64_t tokens = sdk::saturating_add(s.total_input_tokens, s.total_output_tokens);
  const double average = static_cast<double>(tokens) / static_cast<double>(s.event_count);
  if (!(average > kCostTokensPerEvent)) return;
  out.detections.push_back(detection_item(
      "cost_anomaly", "Warning", 0.7,
      fmt::format("High token usage: {:.0f} tokens/event average. Consider optimizing prompts or enabling caching.",
                  average)));
}

void interventions_for_detections(BuiltinFindings& out) {
  for (const Json& item : out.detections) {
    const bool stale = item["category"] == "stale_context";
    Json intervention = Json::object();
    intervention["strategy"] = stale ? "compact" : "nudge";
    intervention["action"] = item["description"];
    out.interventions.push_back(std::move(intervention));
  }
}

void secret_leak_check(const SessionState& s, BuiltinFindings& out) {
  const auto& ring = s.events;
  std::size_t examined = 0;
  for (auto it = ring.rbegin(); it != ring.rend() && examined < kSecretScanDepth; ++it, ++examined) {
    // Events up to the mark were examined by an earlier run.
    if (s.secret_scan_mark && *it == *s.secret_scan_mark) break;
    if (!out.secret_scan_mark) out.secret_scan_mark = *it;
    const auto* end = it->get_if<sdk::AgentEvent::ToolCallEnd>();
    if (end == nullptr) continue;
    const std::string content = sdk::to_lower(end->result.content);
    for (const SecretPattern& pattern : kSecretPatterns) {
      if (content.find(pattern.text) == std::string::npos) continue;
      out.detections.push_back(detection_item(
          "secret_leak", "Critical", 0.95,
          fmt::format("Potential {} detected in tool output. Immediate action required: rotate the exposed "
                      "credential and remove it from output.",
                      pattern.label)));
      break;
    }
  }
}

}  // namespace

BuiltinFindings detect_from_events(const SessionState& session) {
  BuiltinFindings out;
  loop_check(session, out);
  stale_context_check(session, out);
  accuracy_risk_check(session, out);
  cost_anomaly_check(session, out);
  interventions_for_detections(out);
  secret_leak_check(session, out);
  return out;
}

void record_secret_scan(SessionState& session, const BuiltinFindings& findings) {
  if (!findings.secret_scan_mark) return;
  if (session.secret_scan_mark) {
    // Keep the session's mark when it is the newer of the two in the ring.
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it) {
      if (*it == *findings.secret_scan_mark) break;
      if (*it == *session.secret_scan_mark) return;
    }
  }
  session.secret_scan_mark = findings.secret_scan_mark;
}

}  // namespace zevra::server::ingest
