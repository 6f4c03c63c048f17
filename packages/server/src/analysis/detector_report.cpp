/*
 * Groups a session's stored detections by their text "category" and writes the report object
 * holding those groups, the stored interventions and strategy outcomes, and three totals.
 * `write_detector_report` collects pointers to the detections per category in first-seen order.
 * Each group is then written by `write_group` with its mean confidence, count, items and overall
 * severity. `build_detector_report` parses the same text into a `Json`.
 */
#include "analysis/detector_report.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/object_text.hpp"

namespace zevra::server::sessions {

namespace {

using sdk::Json;

std::optional<std::string_view> text_member(const Json& o, std::string_view key) {
  const Json* m = sdk::find_member(o, key);
  // A missing member gives nullopt; a present one gives whatever `read_string` yields, so a
  // non-text category or severity is treated as absent by the callers.
  return m ? sdk::read_string(*m) : std::nullopt;
}

// Severities are matched as substrings in rank order over all items. For example, items with
// "Warning" and "Critical spike" give "Critical" whatever order they come in.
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

void write_group(std::string& out, std::string_view category, std::span<const Json* const> items) {
  // The mean counts only items whose "confidence" reads as a number. With confidences 0.5 and 0.9
  // and one item without any, it is 1.4 / 2 = 0.7; with none at all it is 0.0.
  double sum = 0.0;
  std::uint64_t counted = 0;
  for (const Json* d : items) {
    if (const Json* c = sdk::find_member(*d, "confidence")) {
      if (auto v = sdk::read_number(*c)) {
        sum += *v;
        ++counted;
      }
    }
  }
  ObjectText g(out);
  g.number("avg_confidence", counted > 0 ? sum / static_cast<double>(counted) : 0.0);
  g.text("category", category).count("count", items.size());
  std::string& instances = g.member("instances");
  instances.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) instances.push_back(',');
    sdk::write_json(instances, *items[i]);
  }
  instances.push_back(']');
  g.text("severity", group_severity(items)).close();
}

}  // namespace

void write_detector_report(std::string& out, std::span<const Json> detections, std::span<const Json> interventions,
                           std::span<const Json> strategy_outcomes) {
  std::vector<std::pair<std::string_view, std::vector<const Json*>>> groups;
  // The keys view the detections' own strings and `groups` holds pointers into `detections`, so
  // both are valid only while the span's elements live, which covers this call.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const Json& d : detections) {
    const auto category = text_member(d, "category");
    if (!category) continue;
    // `try_emplace` records the next group position only for a new category. For categories A, B,
    // A the groups are A (items 1 and 3), then B (item 2).
    auto [it, fresh] = index.try_emplace(*category, groups.size());
    if (fresh) groups.emplace_back(*category, std::vector<const Json*>{});
    groups[it->second].second.push_back(&d);
  }

  ObjectText report(out);
  std::string& by_category = report.member("by_category");
  by_category.push_back('[');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) by_category.push_back(',');
    write_group(by_category, groups[i].first, groups[i].second);
  }
  by_category.push_back(']');
  write_json_array(report.member("interventions"), interventions);
  write_json_array(report.member("strategies"), strategy_outcomes);
  // The totals are the full input sizes, so detections skipped for lacking a text category still
  // count here.
  report.count("total_detections", detections.size()).count("total_interventions", interventions.size());
  report.count("total_strategies", strategy_outcomes.size()).close();
}

Json build_detector_report(std::span<const Json> detections, std::span<const Json> interventions,
                           std::span<const Json> strategy_outcomes) {
  std::string text;
  write_detector_report(text, detections, interventions, strategy_outcomes);
  return json_of_text(text);
}

}  // namespace zevra::server::sessions
