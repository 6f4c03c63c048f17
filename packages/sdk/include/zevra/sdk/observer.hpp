#pragma once

#include <optional>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::sdk {

/// Measures one dimension of an agent's behaviour, one event at a time.
///
/// Implementations are shared between threads: every operation must be safe
/// under concurrent calls; state lives behind the plug-in's own lock, held
/// only within one call. Operations never throw and complete at once.
class Observer {
 public:
  virtual ~Observer() = default;
  /// Short name ("token", "latency", "comm", ...), constant.
  virtual std::string_view name() const = 0;
  /// The health dimension measured ("token_efficiency" for "token").
  virtual std::string_view dimension() const = 0;
  /// An observation object for the event, or nothing.
  virtual std::optional<Json> observe(const AgentEvent& event) const = 0;
};

}  // namespace zevra::sdk
