#include "zevra/detectors/conversation_stall_detector.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "detector_support.hpp"

namespace zevra::detectors {

std::string_view ConversationStallDetector::name() const { return "conversation_stall"; }
std::string_view ConversationStallDetector::description() const {
  return "Detects when multi-agent conversation has stopped";
}

std::vector<sdk::DetectedIssue> ConversationStallDetector::detect(std::string_view agent_id,
                                                                  std::span<const sdk::Json> observations) const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now_secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return detect_at(agent_id, observations, now_secs);
}

std::vector<sdk::DetectedIssue> ConversationStallDetector::detect_at(std::string_view agent_id,
                                                                     std::span<const sdk::Json> observations,
                                                                     std::int64_t now_unix_secs) const {
  std::optional<std::uint64_t> last_ms;
  for (const sdk::Json& obs : observations) {
    if (auto ms = detail::count_member(obs, "msg_timestamp_ms")) last_ms = *ms;
  }
  if (!last_ms) return {};

  // Whole seconds of the clock, in milliseconds; a clock before the epoch
  // leaves nothing elapsed.
  std::uint64_t now_ms = 0;
  if (now_unix_secs > 0) {
    const auto secs = static_cast<std::uint64_t>(now_unix_secs);
    now_ms = secs > UINT64_MAX / 1000 ? UINT64_MAX : secs * 1000;
  }
  const std::uint64_t elapsed = now_ms > *last_ms ? (now_ms - *last_ms) / 1000 : 0;
  if (elapsed < timeout_secs_) return {};

  const bool over_twice = elapsed - timeout_secs_ > timeout_secs_;  // elapsed > 2 x timeout, without overflow
  const double confidence = detail::min_of(static_cast<double>(elapsed) / static_cast<double>(timeout_secs_), 1.0);
  std::vector<sdk::DetectedIssue> issues;
  issues.push_back(detail::make_issue(agent_id, sdk::IssueCategory::ConversationStall{elapsed},
                                      over_twice ? sdk::Severity::Error : sdk::Severity::Warning, confidence,
                                      fmt::format("Conversation stalled for {}s", elapsed),
                                      fmt::format("No messages for {}s", elapsed), {"nudge", "change_speaker"}));
  return issues;
}

}  // namespace zevra::detectors
