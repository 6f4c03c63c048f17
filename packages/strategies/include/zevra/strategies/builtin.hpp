#pragma once
// The built-in strategies: each known name mapped to a new plug-in with its fixed
// constants.

#include <memory>
#include <string_view>

#include "zevra/sdk/strategy.hpp"

namespace zevra::strategies {

/// A new built-in strategy for `name`, or nullptr when no built-in has that name.
std::shared_ptr<sdk::Strategy> make_strategy(std::string_view name);

}  // namespace zevra::strategies
