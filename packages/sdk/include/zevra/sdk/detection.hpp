/*
 * A detector reports each finding as a DetectedIssue: an IssueCategory holding one of sixteen kind
 * structs with that kind's own measurements, plus an id, the agent, a Severity, a confidence and
 * text. Severity's enumerators run from least to most serious, so comparisons follow declaration
 * order. kIssueCategoryNames lists the names in the same order as the Kind alternatives.
 */
#pragma once
// Detected issues: a detector's findings, with their category and severity.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevra/sdk/result.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::sdk {

// Enumerators run from least to most serious, and comparisons such as at_least_error rely on that
// order.
enum class Severity : std::uint8_t { Info, Warning, Error, Critical };

/// "Info", "Warning", "Error", "Critical".
std::string_view name_of(Severity s);
// Error and Critical give true; Info and Warning give false.
inline bool at_least_error(Severity s) { return s >= Severity::Error; }

/// The sixteen issue kinds with the data each carries.
struct IssueCategory {
  // Each kind defaults equality member-wise, so two categories are equal only with the same kind
  // and equal fields, doubles compared exactly.
  struct Loop { std::string tool; std::uint32_t count = 0, calls = 0; friend bool operator==(const Loop&, const Loop&) = default; };
  struct StaleContext { std::string path; double pressure = 0.0; std::uint32_t read_count = 0; friend bool operator==(const StaleContext&, const StaleContext&) = default; };
  struct CostAnomaly { double baseline = 0.0, current = 0.0, ratio = 0.0; friend bool operator==(const CostAnomaly&, const CostAnomaly&) = default; };
  struct Deadlock { std::vector<std::string> agents; std::uint64_t wait_secs = 0; friend bool operator==(const Deadlock&, const Deadlock&) = default; };
  struct Hallucination { std::string reference, kind; friend bool operator==(const Hallucination&, const Hallucination&) = default; };
  struct PromptInjection { std::string phrases; friend bool operator==(const PromptInjection&, const PromptInjection&) = default; };
  struct SecretLeak { std::string label; friend bool operator==(const SecretLeak&, const SecretLeak&) = default; };
  struct VarietyCollapse { double similar_share = 0.0; std::uint32_t compared = 0; friend bool operator==(const VarietyCollapse&, const VarietyCollapse&) = default; };
  struct ConversationStall { std::uint64_t secs_since_last = 0; friend bool operator==(const ConversationStall&, const ConversationStall&) = default; };
  struct GoalDrift { double similarity = 0.0; friend bool operator==(const GoalDrift&, const GoalDrift&) = default; };
  struct ModelMismatch { std::string complexity, model, recommended; friend bool operator==(const ModelMismatch&, const ModelMismatch&) = default; };
  struct AccuracyRisk { std::vector<std::string> reasons; friend bool operator==(const AccuracyRisk&, const AccuracyRisk&) = default; };
  struct RunawayCost { double acceleration = 0.0; friend bool operator==(const RunawayCost&, const RunawayCost&) = default; };
  struct ResourceExhaustion { std::string resource; double usage_percent = 0.0; friend bool operator==(const ResourceExhaustion&, const ResourceExhaustion&) = default; };
  struct OutputDegradation { double slope = 0.0; std::uint32_t turns = 0; friend bool operator==(const OutputDegradation&, const OutputDegradation&) = default; };
  struct ComplianceGap { std::string gap; friend bool operator==(const ComplianceGap&, const ComplianceGap&) = default; };

  using Kind = std::variant<Loop, StaleContext, CostAnomaly, Deadlock, Hallucination, PromptInjection, SecretLeak,
                            VarietyCollapse, ConversationStall, GoalDrift, ModelMismatch, AccuracyRisk, RunawayCost,
                            ResourceExhaustion, OutputDegradation, ComplianceGap>;
  Kind kind;

  // Not explicit, so a kind such as Loop{"read", 3, 5} converts straight to a category; the
  // requires clause rejects any type outside Kind.
  template <class K>
    requires is_alternative_of_v<K, Kind>
  IssueCategory(K k) : kind(std::move(k)) {}
  // A default category is an empty Loop: empty tool and zero counts, and a default DetectedIssue
  // inherits it.
  IssueCategory() : kind(Loop{}) {}

  // Null when another kind is held; get_if<Loop>() on a Loop category points into kind itself.
  template <class K> const K* get_if() const { return std::get_if<K>(&kind); }
  template <class K> bool is() const { return std::holds_alternative<K>(kind); }

  /// The kind's text name ("loop", "stale_context", ...), a static text.
  std::string_view name() const;

  friend bool operator==(const IssueCategory&, const IssueCategory&) = default;
};

/// The sixteen category names in declared order.
inline constexpr std::string_view kIssueCategoryNames[] = {
    "loop", "stale_context", "cost_anomaly", "deadlock", "hallucination", "prompt_injection", "secret_leak",
    "variety_collapse", "conversation_stall", "goal_drift", "model_mismatch", "accuracy_risk", "runaway_cost",
    "resource_exhaustion", "output_degradation", "compliance_gap"};

// Equality also compares id, so two findings that differ only in id are unequal.
struct DetectedIssue {
  Uuid id;
  std::string agent_id;
  IssueCategory category;
  // Defaults to the least serious level.
  Severity severity = Severity::Info;
  double confidence = 0.0;
  std::string description;
  std::string evidence;
  std::vector<std::string> suggested_strategies;

  friend bool operator==(const DetectedIssue&, const DetectedIssue&) = default;
};

}  // namespace zevra::sdk
