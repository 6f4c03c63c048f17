#pragma once
// Installation of the coding agent's hooks for the bound port.

#include <cstdint>

namespace zevra::server {

/// Writes the hook scripts and the port file and registers the hooks.
void setup_hooks(std::uint16_t port);

}  // namespace zevra::server
