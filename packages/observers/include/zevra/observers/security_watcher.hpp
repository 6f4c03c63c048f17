#pragma once

#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Security alerts: secret markers in final outputs, prompt-injection phrases
/// in received text messages and dangerous commands in tool-call arguments.
/// Answers only an event that matches; keeps no state. An alert names the
/// markers that matched, never the text around them.
class SecurityWatcher final : public sdk::Observer {
 public:
  SecurityWatcher() = default;

  std::string_view name() const override { return "security"; }
  std::string_view dimension() const override { return "security"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;
};

}  // namespace zevra::observers
