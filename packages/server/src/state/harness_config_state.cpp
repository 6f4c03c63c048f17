#include "state/harness_config_state.hpp"

#include <algorithm>
#include <span>

#include "zevra/detectors/builtin.hpp"
#include "zevra/observers/builtin.hpp"
#include "zevra/strategies/builtin.hpp"

namespace zevra::server {

namespace {

// The order in which the live configuration lists the built-in strategies.
namespace sn = zevra::strategies::names;
constexpr std::string_view kStrategyOrder[] = {
    sn::nudge,   sn::compact, sn::pause,         sn::escalate, sn::fork,      sn::reroute, sn::rollback,
    sn::diversify, sn::isolate, sn::circuit_break, sn::replace, sn::interject, sn::degrade, sn::quarantine,
};

std::vector<std::string> to_list(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

}  // namespace

HarnessConfigState HarnessConfigState::defaults() {
  HarnessConfigState c;
  c.preset = "claude-code";
  c.observers = to_list(observers::builtin_observer_names());
  c.detectors = to_list(detectors::builtin_detector_names());
  // Every built-in strategy: those of the order above first, in that order,
  // then any other built-in in its own list's order.
  c.strategies = to_list(kStrategyOrder);
  for (std::string_view name : zevra::strategies::builtin_strategy_names()) enable_plugin(c.strategies, name);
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
