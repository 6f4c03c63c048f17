#pragma once
// Installation of the coding agent's hooks for the bound port.

#include <cstdint>
#include <filesystem>

#include "hooks/port_file.hpp"

namespace zevra::server {

/// Writes the port file and the two hook scripts into .zevra under the home
/// folder and registers the hook commands in the coding agent's settings
/// file. Failures are logged or ignored; none reaches the caller. Returns the
/// claim on the port file, for the server's stop to hand it back
/// (hooks::release_port_file).
hooks::PortFileClaim setup_hooks(std::uint16_t port);

namespace hooks {

/// setup_hooks with the home folder given.
PortFileClaim install_hooks(const std::filesystem::path& home, std::uint16_t port);

}  // namespace hooks

}  // namespace zevra::server
