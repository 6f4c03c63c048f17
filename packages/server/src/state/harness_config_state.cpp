#include "state/harness_config_state.hpp"

#include <algorithm>

namespace zevra::server {

HarnessConfigState HarnessConfigState::defaults() {
  HarnessConfigState c;
  c.preset = "claude-code";
  c.observers = {"token", "latency",         "cost", "accuracy", "security",   "reliability",
                 "context_quality", "orch",  "comm", "compliance", "memory", "diversity"};
  c.detectors = {"loop",          "stale_context",      "cost_anomaly",       "deadlock",
                 "hallucination", "prompt_injection",   "secret_leak",        "variety_collapse",
                 "conversation_stall", "goal_drift",    "model_mismatch",     "accuracy_risk",
                 "runaway_cost",  "resource_exhaustion", "output_degradation", "compliance_gap"};
  c.strategies = {"nudge",   "compact",       "pause",   "escalate",  "fork",    "reroute",    "rollback",
                  "diversify", "isolate",     "circuit_break", "replace", "interject", "degrade", "quarantine"};
  c.dry_run = false;
  return c;
}

void enable_plugin(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

void disable_plugin(std::vector<std::string>& list, std::string_view name) {
  std::erase_if(list, [&](const std::string& s) { return s == name; });
}

}  // namespace zevra::server
