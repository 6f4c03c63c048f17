#pragma once
// Installation of the coding agent's hooks for the bound port.

#include <cstdint>
#include <filesystem>

#include "hooks/port_file.hpp"

namespace zevra::server {

/// Writes the port file and the two hook scripts into .zevra under the home
/// folder and registers the hook commands in the coding agent's settings
/// file, but only where each script a command runs stands in the folder,
/// written now or left by an earlier start (else the settings file is not
/// touched). Each failure is logged, and then a closing line: "Zevra hooks
/// registered for port N" when all of it was done, else a warning naming
/// what was not, and whether and why the commands were not registered. No
/// failure reaches the caller. The port file's claim goes into `port_file`
/// as soon as the file is written, so that the server's end removes it
/// (hooks::release_port_file) whatever happens after.
void setup_hooks(std::uint16_t port, hooks::PortFileClaim& port_file);

namespace hooks {

/// setup_hooks with the home folder given; what fails after the port file is
/// written reaches the caller, `port_file` then holding the claim.
void install_hooks(const std::filesystem::path& home, std::uint16_t port, PortFileClaim& port_file);

}  // namespace hooks

}  // namespace zevra::server
