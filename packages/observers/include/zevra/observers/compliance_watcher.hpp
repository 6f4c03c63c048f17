#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Personal data in final outputs: adds the number of PII markers found in
/// each OutputComplete to a running count. Answers every event.
class ComplianceWatcher final : public sdk::Observer {
 public:
  ComplianceWatcher() = default;

  std::string_view name() const override { return "compliance"; }
  std::string_view dimension() const override { return "compliance"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t pii_exposures_ = 0;
};

}  // namespace zevra::observers
