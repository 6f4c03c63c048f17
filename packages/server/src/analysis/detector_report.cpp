#include "analysis/detector_report.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace zevra::server::sessions {

namespace {

using sdk::Json;

std::optional<std::string_view> text_member(const Json& o, std::string_view key) {
  const Json* m = sdk::find_member(o, key);
  return m ? sdk::read_string(*m) : std::nullopt;
}

Json copy_all(std::span<const Json> items) { return Json(Json::array_t(items.begin(), items.end())); }

std::string_view group_severity(std::span<const Json* const> items) {
  std::vector<std::string_view> severities;
  for (const Json* d : items)
    if (auto s = text_member(*d, "severity")) severities.push_back(*s);
  // The rank decides, not the order of the items.
  for (std::string_view word : {"Critical", "Error", "Warning"})
    for (std::string_view s : severities)
      if (s.find(word) != std::string_view::npos) return word;
  return "Info";
}

}  // namespace

Json build_detector_report(std::span<const Json> detections, std::span<const Json> interventions,
                           std::span<const Json> strategy_outcomes) {
  std::vector<std::pair<std::string_view, std::vector<const Json*>>> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const Json& d : detections) {
    const auto category = text_member(d, "category");
    if (!category) continue;
    auto [it, fresh] = index.try_emplace(*category, groups.size());
    if (fresh) groups.emplace_back(*category, std::vector<const Json*>{});
    groups[it->second].second.push_back(&d);
  }

  Json by_category = Json::array();
  for (const auto& [category, items] : groups) {
    double sum = 0.0;
    std::uint64_t counted = 0;
    Json instances = Json::array();
    for (const Json* d : items) {
      if (const Json* c = sdk::find_member(*d, "confidence")) {
        if (auto v = sdk::read_number(*c)) {
          sum += *v;
          ++counted;
        }
      }
      instances.push_back(*d);
    }
    Json g = Json::object();
    g["avg_confidence"] = sdk::json_number(counted > 0 ? sum / static_cast<double>(counted) : 0.0);
    g["category"] = category;
    g["count"] = std::uint64_t{items.size()};
    g["instances"] = std::move(instances);
    g["severity"] = group_severity(items);
    by_category.push_back(std::move(g));
  }

  Json report = Json::object();
  report["by_category"] = std::move(by_category);
  report["interventions"] = copy_all(interventions);
  report["strategies"] = copy_all(strategy_outcomes);
  report["total_detections"] = std::uint64_t{detections.size()};
  report["total_interventions"] = std::uint64_t{interventions.size()};
  report["total_strategies"] = std::uint64_t{strategy_outcomes.size()};
  return report;
}

}  // namespace zevra::server::sessions
