#pragma once
// The built-in observers: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <string_view>

#include "zevra/sdk/observer.hpp"

namespace zevra::observers {

/// A new built-in observer for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Observer> make_observer(std::string_view name);

}  // namespace zevra::observers
