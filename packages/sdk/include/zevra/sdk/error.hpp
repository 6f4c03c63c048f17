/*
 * ZevraError holds one of twelve kind structs in a variant; most carry a text, while
 * ContextWindowExceeded and RateLimited carry numbers that message() turns into display text.
 */
#pragma once
// The SDK's error: twelve kinds, each with its message text.

#include <cstdint>
#include <string>
#include <variant>

#include "zevra/sdk/result.hpp"

namespace zevra::sdk {

struct ZevraError {
  struct LlmApi { std::string text; };
  struct ToolExecution { std::string text; };
  struct ContextWindowExceeded { std::uint64_t reached = 0, limit = 0; };
  struct RateLimited { std::uint64_t retry_after_secs = 0; };
  struct SessionNotFound { std::string text; };
  struct Configuration { std::string text; };
  struct Internal { std::string text; };
  struct Plugin { std::string text; };
  struct Checkpoint { std::string text; };
  struct Audit { std::string text; };
  struct InterventionFailed { std::string text; };
  struct CircuitBroken { std::string text; };

  using Kind = std::variant<LlmApi, ToolExecution, ContextWindowExceeded, RateLimited, SessionNotFound, Configuration,
                            Internal, Plugin, Checkpoint, Audit, InterventionFailed, CircuitBroken>;
  Kind kind;

  // Not explicit, so Internal{"run stopped"} converts straight to an error; with no default
  // constructor declared, every error names its kind, and the requires clause rejects types
  // outside Kind.
  template <class K>
    requires is_alternative_of_v<K, Kind>
  ZevraError(K k) : kind(std::move(k)) {}

  /// The display text, e.g. "Rate limited, retry after 30s".
  std::string message() const;
};

}  // namespace zevra::sdk
