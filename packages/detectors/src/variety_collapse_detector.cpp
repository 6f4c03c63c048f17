#include "zevra/detectors/variety_collapse_detector.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

namespace {
constexpr std::size_t kCutBytes = 200;
}

std::string_view VarietyCollapseDetector::name() const { return "variety_collapse"; }
std::string_view VarietyCollapseDetector::description() const {
  return "Detects when agents produce near-identical outputs";
}

std::vector<sdk::DetectedIssue> VarietyCollapseDetector::detect(std::string_view agent_id,
                                                                std::span<const sdk::Json> observations) const {
  // Two texts are similar when both are non-empty and their first 200 bytes
  // agree. That is an equivalence on the non-empty texts, so the similar pairs
  // are counted per group of equal cuts instead of comparing every pair.
  std::unordered_map<std::string_view, std::uint64_t> groups;
  std::uint64_t n = 0;
  for (const sdk::Json& obs : observations) {
    auto text = detail::string_member(obs, "agent_output");
    if (!text) continue;
    ++n;
    if (!text->empty()) ++groups[text->substr(0, kCutBytes)];
  }
  if (n < 3) return {};

  std::uint64_t similar_pairs = 0;
  for (const auto& [cut, k] : groups) similar_pairs = sdk::saturating_add(similar_pairs, k * (k - 1) / 2);
  const std::uint32_t similar = static_cast<std::uint32_t>(std::min<std::uint64_t>(similar_pairs, UINT32_MAX));
  const std::uint64_t pairs = n * (n - 1) / 2;
  const double ratio = static_cast<double>(similar) / std::max(static_cast<double>(pairs), 1.0);
  if (!(ratio > similarity_threshold_)) return {};

  const std::uint32_t texts = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
  const std::uint32_t pairs_shown = static_cast<std::uint32_t>(std::min<std::uint64_t>(pairs, UINT32_MAX));
  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::VarietyCollapse{ratio, texts},
                                      sdk::Severity::Warning, ratio,
                                      fmt::format("{} agents near-identical ({:.0f}%)", n, ratio * 100.0),
                                      fmt::format("{}/{} pairs similar", similar, pairs_shown), {"diversify"}));
  return issues;
}

}  // namespace zevra::detectors
