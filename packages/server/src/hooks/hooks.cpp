#include "hooks/hooks.hpp"

namespace zevra::server {

void setup_hooks(std::uint16_t) {}

}  // namespace zevra::server
