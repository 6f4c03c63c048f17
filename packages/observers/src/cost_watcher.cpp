#include "zevra/observers/cost_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
constexpr double kInputUsdPerToken = 3.0;    // per million, scaled below
constexpr double kOutputUsdPerToken = 15.0;  // per million, scaled below
constexpr double kTokensPerPrice = 1'000'000.0;
}  // namespace

std::optional<Json> CostWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    const auto* usage = event.get_if<AgentEvent::TokenUsage>();
    if (usage == nullptr) return std::nullopt;

    const double turn_cost = (static_cast<double>(usage->input) * kInputUsdPerToken +
                              static_cast<double>(usage->output) * kOutputUsdPerToken) /
                             kTokensPerPrice;
    // The total is added to and read under one hold, so each answer's total
    // includes its own turn.
    double total_cost = 0.0;
    {
      std::lock_guard lock(mu_);
      total_cost_ += turn_cost;
      total_cost = total_cost_;
    }
    return detail::Members()
        .add("cost_per_turn", sdk::json_number(turn_cost))
        .add("dimension", "cost")
        .add("model", usage->model)
        .add("total_cost", sdk::json_number(total_cost))
        .add("turn_cost", sdk::json_number(turn_cost))
        .done();
  });
}

}  // namespace zevra::observers
