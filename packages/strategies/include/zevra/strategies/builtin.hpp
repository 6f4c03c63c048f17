#pragma once
// The built-in strategies: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <span>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// The built-in strategies' names, for code that orders or picks strategies
/// by name (the server's default configuration).
namespace names {
inline constexpr std::string_view circuit_break = "circuit_break";
inline constexpr std::string_view isolate = "isolate";
inline constexpr std::string_view replace = "replace";
inline constexpr std::string_view quarantine = "quarantine";
inline constexpr std::string_view interject = "interject";
inline constexpr std::string_view pause = "pause";
inline constexpr std::string_view rollback = "rollback";
inline constexpr std::string_view escalate = "escalate";
inline constexpr std::string_view reroute = "reroute";
inline constexpr std::string_view compact = "compact";
inline constexpr std::string_view diversify = "diversify";
inline constexpr std::string_view fork = "fork";
inline constexpr std::string_view degrade = "degrade";
inline constexpr std::string_view nudge = "nudge";
}  // namespace names

/// A new built-in strategy for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Strategy> make_strategy(std::string_view name);

/// The built-in strategies' names, highest priority first (ties in a fixed
/// order). This is the one list of them: the factory, the module's catalogue
/// and the server's default configuration all take it from here.
std::span<const std::string_view> builtin_strategy_names();

}  // namespace zevra::strategies
