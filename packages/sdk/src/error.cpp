/*
 * Builds the human-readable message for a ZevraError by visiting its kind: kinds that carry text
 * get a fixed prefix before it, while the context-window and rate-limit kinds format their
 * numbers. The visitor must accept every alternative of kind, or std::visit fails to compile.
 */
#include "zevra/sdk/error.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace zevra::sdk {

namespace {

using detail::Overloaded;

std::string prefixed(std::string_view prefix, const std::string& text) {
  std::string out;
  // Reserving the exact length lets the two appends share one allocation.
  out.reserve(prefix.size() + text.size());
  out += prefix;
  out += text;
  return out;
}

}  // namespace

std::string ZevraError::message() const {
  return std::visit(
        Overloaded{
            [](const LlmApi& e) { return prefixed("LLM API error: ", e.text); },
            [](const ToolExecution& e) { return prefixed("Tool execution error: ", e.text); },
            [](const ContextWindowExceeded& e) {
              // E.g. reached 210000 and limit 200000 give `Context window exceeded: 210000 >
              // 200000`.
              return fmt::format("Context window exceeded: {} > {}", e.reached, e.limit);
            },
            [](const RateLimited& e) { return fmt::format("Rate limited, retry after {}s", e.retry_after_secs); },
            [](const SessionNotFound& e) { return prefixed("Session not found: ", e.text); },
            [](const Configuration& e) { return prefixed("Configuration error: ", e.text); },
            [](const Internal& e) { return prefixed("Internal error: ", e.text); },
            [](const Plugin& e) { return prefixed("Plugin error: ", e.text); },
            [](const Checkpoint& e) { return prefixed("Checkpoint error: ", e.text); },
            [](const Audit& e) { return prefixed("Audit error: ", e.text); },
            [](const InterventionFailed& e) { return prefixed("Intervention failed: ", e.text); },
            [](const CircuitBroken& e) { return prefixed("Circuit broken: ", e.text); },
        },
        kind);
}

}  // namespace zevra::sdk
