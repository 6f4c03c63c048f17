#include "zevra/detectors/builtin.hpp"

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

// Names match exactly (case-sensitive, untrimmed); each call builds a new object.
std::shared_ptr<sdk::Detector> make_detector(std::string_view name) {
  if (name == "loop") return std::make_shared<LoopDetector>(4, 10);
  if (name == "deadlock") return std::make_shared<DeadlockDetector>(60);
  if (name == "goal_drift") return std::make_shared<GoalDriftDetector>(0.4);
  if (name == "secret_leak") return std::make_shared<SecretLeakDetector>();
  if (name == "cost_anomaly") return std::make_shared<CostAnomalyDetector>(3.0);
  if (name == "runaway_cost") return std::make_shared<RunawayCostDetector>(1.2);
  if (name == "stale_context") return std::make_shared<StaleContextDetector>(3, 0.85);
  if (name == "hallucination") return std::make_shared<HallucinationDetector>(".");
  if (name == "accuracy_risk") return std::make_shared<AccuracyRiskDetector>();
  if (name == "model_mismatch") return std::make_shared<ModelMismatchDetector>();
  if (name == "compliance_gap") return std::make_shared<ComplianceGapDetector>();
  if (name == "prompt_injection") return std::make_shared<PromptInjectionDetector>();
  if (name == "variety_collapse") return std::make_shared<VarietyCollapseDetector>(0.85);
  if (name == "conversation_stall") return std::make_shared<ConversationStallDetector>(45);
  if (name == "output_degradation") return std::make_shared<OutputDegradationDetector>(0.3);
  if (name == "resource_exhaustion") return std::make_shared<ResourceExhaustionDetector>(80.0, 90.0);
  return nullptr;
}

}  // namespace zevra::detectors
