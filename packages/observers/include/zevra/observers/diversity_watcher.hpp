#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// Output variety: the number of distinct final outputs, told apart by their
/// first 100 characters (code points). Answers every event.
class DiversityWatcher final : public sdk::Observer {
 public:
  DiversityWatcher() = default;

  std::string_view name() const override { return "diversity"; }
  std::string_view dimension() const override { return "diversity"; }
  std::optional<sdk::Json> observe(const sdk::AgentEvent& event) const override;

  /// The first `max_chars` code points of UTF-8 `text` (all of it when shorter).
  static std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

 private:
  mutable std::mutex mu_;
  mutable std::unordered_set<std::string> prefixes_;
};

}  // namespace zevra::observers
