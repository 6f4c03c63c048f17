/*
 * Defines the corrective actions sent to a monitored agent as one value type: `Intervention` holds
 * exactly one of fifteen action structs in a `std::variant`. The constrained constructor accepts
 * only an exact alternative type, which is then moved into `kind`. `get_if` and `is` query the
 * held action, and `fmt` appends its debug text. Equality is defaulted all the way down, so two
 * interventions are equal only when they hold the same alternative with equal members.
 */
#pragma once
// Interventions: corrective actions addressed to a monitored agent. They have
// no JSON form of their own; JSON documents carry their debug text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevra/sdk/result.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::sdk {

enum class IsolationLevel : std::uint8_t { ToolRestrict, ContextRestrict, FullSandbox };
enum class CompressionLayer : std::uint8_t { Budget, Snip, Microcompact, Autocompact };
enum class DegradeLevel : std::uint8_t { Mild, Moderate, Severe };

std::string_view name_of(IsolationLevel v);
std::string_view name_of(CompressionLayer v);
std::string_view name_of(DegradeLevel v);

struct Intervention {
  // Each alternative defaults its own `operator==` because the defaulted comparison of
  // `Intervention` compares the variant, and that needs every alternative to be
  // equality-comparable.
  struct Nudge { std::string message, reason; friend bool operator==(const Nudge&, const Nudge&) = default; };
  struct Interject { std::string message, reason; friend bool operator==(const Interject&, const Interject&) = default; };
  // A value-initialised Compact has ratio 0.0 and layer Budget.
  struct Compact { double target_ratio = 0.0; CompressionLayer layer = CompressionLayer::Budget; friend bool operator==(const Compact&, const Compact&) = default; };
  struct Pause { std::string reason; Uuid checkpoint_id; friend bool operator==(const Pause&, const Pause&) = default; };
  // Resume carries no data, so all Resume values compare equal.
  struct Resume { friend bool operator==(const Resume&, const Resume&) = default; };
  // An absent `new_model` or `budget_increase` (nullopt) compares unequal to a present empty
  // string or zero.
  struct Escalate { std::optional<std::string> new_model; std::optional<std::uint64_t> budget_increase; std::string reason; friend bool operator==(const Escalate&, const Escalate&) = default; };
  // Nothing in this type ties `count` to `subtasks.size()`; the two are set and compared
  // independently.
  struct Fork { std::uint32_t count = 0; std::vector<std::string> subtasks; friend bool operator==(const Fork&, const Fork&) = default; };
  struct Reroute { std::string to_node, reason; friend bool operator==(const Reroute&, const Reroute&) = default; };
  struct Rollback { Uuid checkpoint_id; std::string reason; friend bool operator==(const Rollback&, const Rollback&) = default; };
  struct Diversify { std::string alternative_approach; friend bool operator==(const Diversify&, const Diversify&) = default; };
  struct Isolate { IsolationLevel level = IsolationLevel::ToolRestrict; std::string reason; friend bool operator==(const Isolate&, const Isolate&) = default; };
  struct CircuitBreak { std::string reason; friend bool operator==(const CircuitBreak&, const CircuitBreak&) = default; };
  struct Replace { std::string context_summary; std::optional<std::string> new_model; friend bool operator==(const Replace&, const Replace&) = default; };
  struct Degrade { DegradeLevel level = DegradeLevel::Mild; friend bool operator==(const Degrade&, const Degrade&) = default; };
  struct Quarantine { std::string reason; friend bool operator==(const Quarantine&, const Quarantine&) = default; };

  using Kind = std::variant<Nudge, Interject, Compact, Pause, Resume, Escalate, Fork, Reroute, Rollback, Diversify,
                            Isolate, CircuitBreak, Replace, Degrade, Quarantine>;
  Kind kind;

  // The constraint decays K, so `const Nudge&` is accepted, but any type that is not exactly an
  // alternative is rejected, including one that would merely convert to it. The constructor is not
  // explicit, so an action struct converts to an Intervention wherever one is expected.
  template <class K>
    requires is_alternative_of_v<K, Kind>
  Intervention(K k) : kind(std::move(k)) {}
  // A default-constructed Intervention holds the variant's first alternative, a Nudge with empty
  // message and reason.
  Intervention() = default;

  // Gives nullptr when another alternative is held; otherwise a pointer into `kind`, valid while
  // this Intervention lives unmodified.
  template <class K> const K* get_if() const { return std::get_if<K>(&kind); }
  template <class K> bool is() const { return std::holds_alternative<K>(kind); }

  /// Appends the debug text, e.g. `Nudge { message: "m", reason: "r" }`, `Resume`.
  void fmt(std::string& out) const;
  std::string debug_text() const;
  // A plain copy; every member is a value type (strings, vectors, optionals, arrays), so the copy
  // shares nothing with the original.
  Intervention clone() const { return *this; }

  friend bool operator==(const Intervention&, const Intervention&) = default;
};

}  // namespace zevra::sdk
