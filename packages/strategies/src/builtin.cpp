#include "zevra/strategies/builtin.hpp"

namespace zevra::strategies {

std::shared_ptr<sdk::Strategy> make_strategy(std::string_view name) { return nullptr; }

}  // namespace zevra::strategies
