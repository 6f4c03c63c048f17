/*
 * Counts sent messages and distinct senders. Every event gets an answer with the current totals,
 * and only MessageSent changes them; both figures are read under the same hold as the update.
 */
#include "zevra/observers/comm_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

std::optional<Json> CommWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    std::uint64_t total = 0;
    std::uint64_t participants = 0;
    {
      std::lock_guard lock(mu_);
      if (const auto* sent = event.get_if<AgentEvent::MessageSent>()) {
        // A repeat sender leaves the set unchanged, so participants counts distinct "from" values
        // while total_messages counts every send.
        senders_.insert(sent->from);
        total_messages_ = detail::bump(total_messages_);
      }
      total = total_messages_;
      participants = senders_.size();
    }
    Json o = detail::observation("comm");
    o["total_messages"] = total;
    o["participants"] = participants;
    return o;
  });
}

}  // namespace zevra::observers
