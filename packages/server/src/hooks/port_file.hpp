#pragma once
// The port file, .zevra/port under the home folder: the port of the latest
// server start, where the hook scripts post the coding agent's events. A
// start takes the file over; its stop hands it back, so that with several
// servers running the file keeps naming one that still runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevra::server::hooks {

/// What a start did to the port file, for its stop to undo.
struct PortFileClaim {
  /// The port file; empty when the start could not write it.
  std::filesystem::path path;
  std::uint16_t port = 0;
  /// The content the start replaced, when it named another port; nullopt
  /// when there was no file, or it named no port or this very one.
  std::optional<std::string> replaced;
};

/// Writes `port` into the port file in `folder` (decimal digits, nothing
/// else), replacing any earlier content, and remembers what it replaced.
/// A failure to write is ignored: the claim then holds no path.
PortFileClaim claim_port_file(const std::filesystem::path& folder, std::uint16_t port);

/// Hands the port file back when it still names the claim's port (a file
/// naming another server's port is left as it is): puts back the content the
/// claim replaced, or removes the file when the claim replaced none.
/// Failures are ignored; never throws.
void release_port_file(const PortFileClaim& claim) noexcept;

/// The port that a port file's text names: decimal digits for 1..65535 with
/// nothing around them but white space.
std::optional<std::uint16_t> port_file_port(std::string_view text);

}  // namespace zevra::server::hooks
