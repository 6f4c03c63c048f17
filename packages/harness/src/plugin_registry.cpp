/*
 * Stores observers and detectors in name-keyed tables that keep first-registration order, and
 * strategies in one list stably sorted by descending priority whenever any are added. Null
 * plug-ins are ignored throughout.
 */
#include "zevra/harness/plugin_registry.hpp"

#include <algorithm>

namespace zevra::harness {
namespace {

// Linear search by name: a match swaps in the new plug-in at the old position, so the order stays
// that of first registration; registering A, B, then a new A leaves the order A, B.
template <class P>
void put(std::vector<std::pair<std::string, std::shared_ptr<P>>>& table, std::shared_ptr<P> plugin) {
  if (!plugin) return;
  std::string key(plugin->name());
  for (auto& [name, held] : table) {
    if (name == key) {
      held = std::move(plugin);
      return;
    }
  }
  table.emplace_back(std::move(key), std::move(plugin));
}

template <class P>
std::vector<std::shared_ptr<P>> values(const std::vector<std::pair<std::string, std::shared_ptr<P>>>& table) {
  std::vector<std::shared_ptr<P>> out;
  // Copies the shared pointers out, so callers keep the plug-ins even if the table later changes.
  out.reserve(table.size());
  for (const auto& entry : table) out.push_back(entry.second);
  return out;
}

}  // namespace

void PluginRegistry::register_observer(std::shared_ptr<sdk::Observer> observer) { put(observers_, std::move(observer)); }

void PluginRegistry::register_detector(std::shared_ptr<sdk::Detector> detector) { put(detectors_, std::move(detector)); }

void PluginRegistry::register_strategy(std::shared_ptr<sdk::Strategy> strategy) {
  if (!strategy) return;
  strategies_.push_back(std::move(strategy));
  std::stable_sort(strategies_.begin(), strategies_.end(),
                   [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
}

void PluginRegistry::register_strategies(std::vector<std::shared_ptr<sdk::Strategy>> strategies) {
  // A stable sort of the whole list gives the order one sort per insert
  // gives: descending priority, equal priorities in registration order.
  const std::size_t before = strategies_.size();
  for (auto& strategy : strategies) {
    if (strategy) strategies_.push_back(std::move(strategy));
  }
  // Nothing non-null was added, so the existing order still holds and the sort is skipped.
  if (strategies_.size() == before) return;
  std::stable_sort(strategies_.begin(), strategies_.end(),
                   [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
}

std::vector<std::shared_ptr<sdk::Observer>> PluginRegistry::observers() const { return values(observers_); }

std::vector<std::shared_ptr<sdk::Detector>> PluginRegistry::detectors() const { return values(detectors_); }

}  // namespace zevra::harness
