#pragma once
// Building blocks shared by the built-in strategies.

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies::detail {

/// The result every strategy returns: its own name and priority, the
/// intervention, the reasoning and the confidence.
inline sdk::StrategyResult answer(const sdk::Strategy& self, sdk::Intervention intervention, std::string reasoning,
                                  double confidence) {
  sdk::StrategyResult r;
  r.strategy_name = std::string(self.name());
  r.intervention = std::move(intervention);
  r.priority = self.priority();
  r.reasoning = std::move(reasoning);
  r.confidence = confidence;
  return r;
}

/// A ratio as a whole-number percentage: ratio x 100 with no decimals, an
/// exact half going to the even neighbour (0.125 -> "12").
inline std::string whole_percent(double ratio) { return fmt::format("{:.0f}", ratio * 100.0); }

/// True for the two categories whose issues concern data leaving the agent.
inline bool is_data_exposure(const sdk::IssueCategory& c) {
  return c.is<sdk::IssueCategory::SecretLeak>() || c.is<sdk::IssueCategory::ComplianceGap>();
}

/// Runs `f`, turning anything it throws (only allocation failure is possible)
/// into a decline: a strategy never throws.
template <class F>
std::optional<sdk::StrategyResult> guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zevra::strategies::detail
