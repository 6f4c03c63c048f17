#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Context quality: counts file reads (tool "read" or "Read" with a string
/// "file_path") and the reads of a path already read. Answers every event.
class ContextQualityWatcher final : public sdk::Observer {
 public:
  ContextQualityWatcher() = default;

  std::string_view name() const override { return "context_quality"; }
  std::string_view dimension() const override { return "context_quality"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

 private:
  mutable std::mutex mu_;
  mutable std::uint64_t file_reads_ = 0;
  mutable std::uint64_t redundant_reads_ = 0;
  mutable std::unordered_set<std::string> paths_read_;
};

}  // namespace zevra::observers
