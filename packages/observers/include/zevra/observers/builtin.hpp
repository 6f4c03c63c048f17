#pragma once
// The built-in observers: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <span>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// A new built-in observer for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Observer> make_observer(std::string_view name);

/// The built-in observers' names in catalogue order. This is the one list of
/// them: the factory, the module's catalogue and the server's default
/// configuration all take it from here.
std::span<const std::string_view> builtin_observer_names();

}  // namespace zevra::observers
