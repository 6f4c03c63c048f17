#pragma once
// The port file, .zevra/port under the home folder: the port of the home's
// running server (one at a time, support/home_lock.hpp), where the hook
// scripts post the coding agent's events. A start writes it, replacing what
// a server that was killed left; the server's end removes it while it still
// names that server's port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zevra::server::hooks {

/// What a start wrote into the port file, for the server's end to remove.
struct PortFileClaim {
  /// The port file; empty when the start did not write it.
  std::filesystem::path path;
  std::uint16_t port = 0;
  /// Why the start did not write it.
  std::error_code error;
};

/// Writes `port` into the port file in `folder` (decimal digits, nothing
/// else), replacing any earlier content. On a failure to write, the claim
/// holds no path and the error.
PortFileClaim claim_port_file(const std::filesystem::path& folder, std::uint16_t port);

/// Removes the port file when it still names the claim's port; a file
/// naming anything else is left as it is. Failures are ignored; never throws.
void release_port_file(const PortFileClaim& claim) noexcept;

/// The port that a port file's text names: decimal digits for 1..65535 with
/// nothing around them but white space.
std::optional<std::uint16_t> port_file_port(std::string_view text);

}  // namespace zevra::server::hooks
