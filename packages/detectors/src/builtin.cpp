/*
 * Holds the one table of built-in detectors, each row pairing a name with a factory that builds a
 * new plug-in with fixed constants. make_detector walks the table in order and calls the first
 * factory whose name matches, returning nullptr when none does. builtin_detector_names exposes a
 * compile-time array made from the same rows, so names and factories stay in step. Nothing is
 * cached: two calls give two distinct objects, and a new StaleContextDetector starts with empty
 * read counts.
 */
#include "zevra/detectors/builtin.hpp"

#include <array>

#include "zevra/detectors/accuracy_risk_detector.hpp"
#include "zevra/detectors/compliance_gap_detector.hpp"
#include "zevra/detectors/conversation_stall_detector.hpp"
#include "zevra/detectors/cost_anomaly_detector.hpp"
#include "zevra/detectors/deadlock_detector.hpp"
#include "zevra/detectors/goal_drift_detector.hpp"
#include "zevra/detectors/hallucination_detector.hpp"
#include "zevra/detectors/loop_detector.hpp"
#include "zevra/detectors/model_mismatch_detector.hpp"
#include "zevra/detectors/output_degradation_detector.hpp"
#include "zevra/detectors/prompt_injection_detector.hpp"
#include "zevra/detectors/resource_exhaustion_detector.hpp"
#include "zevra/detectors/runaway_cost_detector.hpp"
#include "zevra/detectors/secret_leak_detector.hpp"
#include "zevra/detectors/stale_context_detector.hpp"
#include "zevra/detectors/variety_collapse_detector.hpp"

namespace zevra::detectors {

namespace {

using Made = std::shared_ptr<sdk::Detector>;

// The factory is a plain function pointer, so the factories are captureless lambdas and the table
// can be constexpr.
struct Entry {
  std::string_view name;
  Made (*make)();
};

// Names in catalogue order, matched exactly (case-sensitive, untrimmed), each
// with the detector's fixed constants; each call builds a new object.
constexpr Entry kDetectors[] = {
    {"loop", []() -> Made { return std::make_shared<LoopDetector>(4, 10); }},
    {"stale_context", []() -> Made { return std::make_shared<StaleContextDetector>(3, 0.85); }},
    {"cost_anomaly", []() -> Made { return std::make_shared<CostAnomalyDetector>(3.0); }},
    {"deadlock", []() -> Made { return std::make_shared<DeadlockDetector>(60); }},
    {"hallucination", []() -> Made { return std::make_shared<HallucinationDetector>("."); }},
    {"prompt_injection", []() -> Made { return std::make_shared<PromptInjectionDetector>(); }},
    {"secret_leak", []() -> Made { return std::make_shared<SecretLeakDetector>(); }},
    {"variety_collapse", []() -> Made { return std::make_shared<VarietyCollapseDetector>(0.85); }},
    {"conversation_stall", []() -> Made { return std::make_shared<ConversationStallDetector>(45); }},
    {"goal_drift", []() -> Made { return std::make_shared<GoalDriftDetector>(0.4); }},
    {"model_mismatch", []() -> Made { return std::make_shared<ModelMismatchDetector>(); }},
    {"accuracy_risk", []() -> Made { return std::make_shared<AccuracyRiskDetector>(); }},
    {"runaway_cost", []() -> Made { return std::make_shared<RunawayCostDetector>(1.2); }},
    {"resource_exhaustion", []() -> Made { return std::make_shared<ResourceExhaustionDetector>(80.0, 90.0); }},
    {"output_degradation", []() -> Made { return std::make_shared<OutputDegradationDetector>(0.3); }},
    {"compliance_gap", []() -> Made { return std::make_shared<ComplianceGapDetector>(); }},
};

// Copies the names out of kDetectors at compile time. The size comes from std::size(kDetectors),
// so adding a row also grows the name list.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kDetectors)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kDetectors[i].name;
  return names;
}();

}  // namespace

// The span refers to a static array, so it stays valid for the whole program.
std::span<const std::string_view> builtin_detector_names() { return kNames; }

std::shared_ptr<sdk::Detector> make_detector(std::string_view name) {
  for (const auto& e : kDetectors) {
    // The sixteen names are distinct, so the first match is the only one. Matching is exact:
    // "Loop" or "loop " finds nothing and yields nullptr.
    if (e.name == name) return e.make();
  }
  return nullptr;
}

}  // namespace zevra::detectors
