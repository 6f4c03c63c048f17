/*
 * Holds a fixed table of presets, each naming its observers, detectors and strategies, and answers
 * lookups by preset. A preset's enumeration value is its row index, and the table's length is
 * checked at compile time against kAllPresets. Each public function reaches its list through row.
 */
#include "zevra/sdk/presets.hpp"


namespace zevra::sdk {
namespace {

// One row of the table. Every view points at a string literal, so the views stay valid for the
// whole program, including those in the copies that the lookups return.
struct PresetLists {
  // The text name_of returns. It is stored apart from the enumeration, so changing it changes only
  // the text and not the row a preset selects.
  std::string_view name;
  // Observer names in the order the lookup returns them; the order is kept as written, and
  // duplicates are not checked.
  std::vector<std::string_view> observers;
  std::vector<std::string_view> detectors;
  std::vector<std::string_view> strategies;
};

// One row per preset, in enumeration order.
const PresetLists kTable[] = {
    {"solo",
     {"token", "latency", "cost", "accuracy", "security", "reliability", "context_quality", "orch"},
     {"loop", "stale_context", "cost_anomaly", "secret_leak", "hallucination", "accuracy_risk", "model_mismatch"},
     {"nudge", "compact", "pause", "escalate", "replace"}},
    {"langgraph",
     {"token", "latency", "orch", "comm", "context_quality", "reliability"},
     {"deadlock", "loop", "stale_context", "conversation_stall", "runaway_cost"},
     {"reroute", "nudge", "compact", "pause", "rollback"}},
    {"crewai",
     {"token", "latency", "orch", "comm", "accuracy", "diversity", "reliability"},
     {"deadlock", "variety_collapse", "conversation_stall", "goal_drift", "output_degradation"},
     {"diversify", "nudge", "pause", "replace", "fork"}},
    {"autogen",
     {"token", "latency", "comm", "accuracy", "diversity", "security"},
     {"conversation_stall", "prompt_injection", "goal_drift", "variety_collapse", "loop"},
     {"nudge", "interject", "pause", "diversify", "rollback"}},
    {"langchain",
     {"token", "latency", "cost", "accuracy", "security", "reliability", "context_quality"},
     {"loop", "stale_context", "hallucination", "secret_leak", "accuracy_risk", "cost_anomaly"},
     {"nudge", "compact", "pause", "escalate", "replace", "rollback"}},
    {"openai-swarm",
     {"token", "latency", "orch", "comm", "accuracy"},
     {"conversation_stall", "goal_drift", "loop", "deadlock"},
     {"nudge", "reroute", "pause", "diversify"}},
    {"semantic-kernel",
     {"token", "latency", "cost", "accuracy", "security", "compliance"},
     {"secret_leak", "prompt_injection", "accuracy_risk", "compliance_gap", "model_mismatch"},
     {"nudge", "pause", "isolate", "escalate", "quarantine"}},
    {"haystack",
     {"token", "latency", "accuracy", "context_quality", "memory"},
     {"stale_context", "accuracy_risk", "hallucination", "output_degradation"},
     {"nudge", "compact", "replace", "rollback"}},
    {"dspy",
     {"token", "latency", "cost", "accuracy", "orch"},
     {"accuracy_risk", "model_mismatch", "output_degradation", "cost_anomaly", "loop"},
     {"nudge", "escalate", "replace", "rollback", "compact"}},
    {"llamaindex",
     {"token", "latency", "accuracy", "context_quality", "memory", "reliability"},
     {"stale_context", "hallucination", "accuracy_risk", "output_degradation", "loop"},
     {"nudge", "compact", "replace", "rollback", "pause"}},
    {"taskweaver",
     {"token", "latency", "accuracy", "security", "reliability"},
     {"accuracy_risk", "secret_leak", "loop", "resource_exhaustion"},
     {"nudge", "pause", "escalate", "rollback"}},
    {"agno",
     {"token", "latency", "cost", "accuracy", "memory", "diversity"},
     {"loop", "hallucination", "accuracy_risk", "cost_anomaly", "variety_collapse"},
     {"nudge", "compact", "diversify", "replace", "pause"}},
    {"atomic-agents",
     {"token", "latency", "accuracy", "security"},
     {"loop", "hallucination", "accuracy_risk", "secret_leak"},
     {"nudge", "pause", "replace"}},
    {"bee-agent",
     {"token", "latency", "orch", "reliability", "context_quality"},
     {"loop", "stale_context", "deadlock", "accuracy_risk"},
     {"nudge", "reroute", "compact", "pause", "rollback"}},
    {"pydantic-ai",
     {"token", "latency", "accuracy", "security", "compliance"},
     {"accuracy_risk", "secret_leak", "compliance_gap", "hallucination"},
     {"nudge", "pause", "isolate", "escalate", "quarantine"}},
    {"claude-code",
     {"token", "latency", "cost", "accuracy", "security", "reliability", "context_quality"},
     {"loop", "stale_context", "cost_anomaly", "secret_leak", "hallucination", "accuracy_risk", "model_mismatch",
      "runaway_cost"},
     {"nudge", "compact", "pause", "escalate", "replace", "rollback", "interject", "degrade"}},
    {"aider",
     {"token", "latency", "cost", "accuracy", "context_quality"},
     {"loop", "accuracy_risk", "cost_anomaly", "hallucination", "stale_context"},
     {"nudge", "compact", "pause", "replace", "rollback"}},
    {"cline",
     {"token", "latency", "cost", "accuracy", "security"},
     {"loop", "secret_leak", "hallucination", "accuracy_risk", "cost_anomaly"},
     {"nudge", "compact", "pause", "replace", "escalate"}},
    {"continue",
     {"token", "latency", "accuracy", "context_quality"},
     {"loop", "stale_context", "hallucination", "accuracy_risk"},
     {"nudge", "compact", "pause", "replace"}},
    {"vercel-ai",
     {"token", "latency", "cost", "accuracy"},
     {"loop", "cost_anomaly", "accuracy_risk"},
     {"nudge", "pause", "degrade"}},
    {"copilot",
     {"token", "latency", "accuracy", "security"},
     {"secret_leak", "accuracy_risk", "prompt_injection"},
     {"nudge", "pause", "interject"}},
    {"cursor",
     {"token", "latency", "cost", "accuracy", "context_quality"},
     {"loop", "stale_context", "accuracy_risk", "secret_leak"},
     {"nudge", "compact", "pause"}},
    {"windsurf",
     {"token", "latency", "accuracy", "context_quality"},
     {"loop", "accuracy_risk", "hallucination"},
     {"nudge", "pause"}},
    {"devin",
     {"token", "latency", "cost", "accuracy", "security"},
     {"loop", "cost_anomaly", "accuracy_risk", "secret_leak"},
     {"nudge", "pause", "degrade", "escalate"}},
    {"amazon-q",
     {"token", "latency", "cost", "security", "compliance"},
     {"secret_leak", "compliance_gap", "cost_anomaly"},
     {"nudge", "pause", "isolate"}},
    {"replit-agent",
     {"token", "latency", "cost", "accuracy"},
     {"loop", "cost_anomaly", "accuracy_risk"},
     {"nudge", "pause", "degrade"}},
    {"pearai",
     {"token", "latency", "accuracy"},
     {"loop", "accuracy_risk"},
     {"nudge", "pause"}},
    {"bolt-new",
     {"token", "latency", "cost", "accuracy"},
     {"loop", "cost_anomaly", "accuracy_risk"},
     {"nudge", "pause", "degrade"}},
    {"lovable",
     {"token", "latency", "cost", "accuracy"},
     {"loop", "cost_anomaly", "accuracy_risk"},
     {"nudge", "pause", "degrade"}},
    {"v0",
     {"token", "latency", "accuracy", "security"},
     {"accuracy_risk", "secret_leak", "loop"},
     {"nudge", "pause"}},
    {"custom",
     {"token", "latency", "cost", "accuracy", "security"},
     {"loop", "stale_context", "secret_leak"},
     {"nudge", "compact", "pause"}},
};

// Fails the build when a row is added or removed without a matching change to kAllPresets. It
// checks only the count: a row placed out of enumeration order still compiles and is then served
// for the wrong preset.
static_assert(std::size(kTable) == kAllPresets.size());

const PresetLists& row(Preset p) {
  // The enumeration value is the row index, so the first preset in enumeration order reads row 0.
  auto i = static_cast<std::size_t>(p);
  // A value outside the table falls back to row 0, the `solo` row, so a lookup never reads past
  // the array. A negative underlying value becomes a huge index after the cast and falls back too.
  return kTable[i < std::size(kTable) ? i : 0];
}

}  // namespace

// The view refers to a literal in the table, so it stays valid after the call.
std::string_view name_of(Preset p) { return row(p).name; }

// Each of these returns a copy of the row's vector, so a caller may change its list without
// touching the table, while the views inside still point at the table's literals.
std::vector<std::string_view> observers(Preset p) { return row(p).observers; }
std::vector<std::string_view> detectors(Preset p) { return row(p).detectors; }
std::vector<std::string_view> strategies(Preset p) { return row(p).strategies; }

}  // namespace zevra::sdk
