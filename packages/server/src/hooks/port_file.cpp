/*
 * Writes the server's port as decimal text into the port file, and at the server's end deletes
 * that file only while it still names the same port. claim_port_file must run first, because
 * release_port_file does nothing for a claim with no path.
 */
#include "hooks/port_file.hpp"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "support/private_files.hpp"

namespace zevra::server::hooks {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPortFileMode = 0644;
// A port file is a few digits; anything much longer names no port.
constexpr std::uintmax_t kPortFileLimit = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The port the file at `path` names now, if any.
std::optional<std::uint16_t> current_port(const fs::path& path) {
  std::error_code ec;
  auto text = read_file(path, ec, kPortFileLimit);
  if (!text) return std::nullopt;
  return port_file_port(*text);
}

}  // namespace

std::optional<std::uint16_t> port_file_port(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // After trimming, more than five characters is refused even with leading zeros: "008080" names
  // no port, while "08080" names 8080.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

PortFileClaim claim_port_file(const fs::path& folder, std::uint16_t port) {
  PortFileClaim claim;
  claim.port = port;
  const fs::path path = folder / "port";
  claim.error = replace_file(path, fmt::format("{}", port), kPortFileMode);
  if (!claim.error) claim.path = path;
  return claim;
}

void release_port_file(const PortFileClaim& claim) noexcept {
  if (claim.path.empty()) return;
  try {
    // Reading the content first leaves alone a port file that a later server has since rewritten
    // with its own port.
    if (current_port(claim.path) == claim.port) ::unlink(claim.path.c_str());
  } catch (const std::exception&) {
    // the file stays as it is
  }
}

}  // namespace zevra::server::hooks
