#include "zevra/detectors/hallucination_detector.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

namespace {

// True when the file system reports metadata for the reference, following
// symbolic links. Nothing is opened or read. A reference holding a NUL byte
// cannot name a file and counts as missing.
bool reference_exists(const std::string& working_dir, std::string_view reference) {
  if (reference.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path = std::filesystem::path(working_dir) / std::filesystem::path(reference);
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

std::string_view HallucinationDetector::name() const { return "hallucination"; }
std::string_view HallucinationDetector::description() const {
  return "Detects references to non-existent files/APIs";
}

std::vector<sdk::DetectedIssue> HallucinationDetector::detect(std::string_view agent_id,
                                                              std::span<const sdk::Json> observations) const {
  std::vector<sdk::DetectedIssue> issues;
  for (const sdk::Json& obs : observations) {
    auto reference = detail::string_member(obs, "file_reference");
    if (!reference || reference_exists(working_dir_, *reference)) continue;
    issues.push_back(detail::make_issue(
        agent_id, sdk::IssueCategory::Hallucination{std::string(*reference), "file"}, sdk::Severity::Warning, 1.0,
        fmt::format("Agent referenced non-existent file: {}", *reference),
        fmt::format("File '{}' not found", *reference), {"nudge"}));
  }
  return issues;
}

}  // namespace zevra::detectors
