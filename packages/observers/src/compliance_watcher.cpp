/*
 * Keeps a running count of PII marker hits in final outputs and answers every event with the total
 * so far.
 */
#include "zevra/observers/compliance_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {
const detail::KeywordList& pii_markers() {
  // Matched case-insensitively; "@" matches any text containing an at sign.
  static const detail::KeywordList list({"@", "credit card", "ssn", "social security", "passport"});
  return list;
}
}  // namespace

std::optional<Json> ComplianceWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint64_t found = 0;
    if (const auto* out = event.get_if<AgentEvent::OutputComplete>()) {
      // Counts distinct markers, not occurrences: an output with two "@" and one "passport" adds
      // 2. Other events add 0 but are still answered.
      found = pii_markers().count_matches(out->content);
    }
    std::uint64_t exposures = 0;
    {
      std::lock_guard lock(mu_);
      pii_exposures_ = sdk::saturating_add(pii_exposures_, found);
      exposures = pii_exposures_;
    }
    Json o = detail::observation("compliance");
    o["pii_exposures"] = exposures;
    return o;
  });
}

}  // namespace zevra::observers
