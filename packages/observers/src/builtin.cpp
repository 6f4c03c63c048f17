#include "zevra/observers/builtin.hpp"

namespace zevra::observers {

std::shared_ptr<sdk::Observer> make_observer(std::string_view name) { return nullptr; }

}  // namespace zevra::observers
