#include "support/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "support/home_dir.hpp"
#include "support/private_files.hpp"

namespace zevra::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAddressPrefix = "http://127.0.0.1:";

// The address a holder recorded: the prefix, a port, a newline, nothing
// else. A record being written, or anything else, names none.
std::optional<std::string> recorded_address(int fd) {
  char buf[64];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  if (!text.starts_with(kAddressPrefix) || !text.ends_with('\n')) return std::nullopt;
  const std::string_view digits = text.substr(kAddressPrefix.size(), text.size() - kAddressPrefix.size() - 1);
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return fmt::format("{}{}", kAddressPrefix, port);
}

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HomeLock::~HomeLock() { release(); }

void HomeLock::release() noexcept {
  if (fd_ < 0) return;
  // No address outlives its server.
  clear_address();
  ::close(fd_);
  fd_ = -1;
}

sdk::Result<HomeLock, std::string> HomeLock::take(const fs::path& folder) {
  (void)make_private_dirs(folder);
  const fs::path path = folder / kHomeLockName;
  // Never through a symbolic link, never waiting on a FIFO, never handed to
  // a program the server starts.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP)
      return sdk::make_err(fmt::format("Could not open the server lock {}: it is a symbolic link", path.string()));
    return sdk::make_err(fmt::format("Could not open the server lock {}: {}", path.string(), error_text(error)));
  }
  // Until it is locked the file is only read: a failure closes it as it is.
  auto fail = [fd](std::string text) {
    ::close(fd);
    return sdk::Result<HomeLock, std::string>(sdk::make_err(std::move(text)));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(fmt::format("Could not open the server lock {}: {}", path.string(), error_text(errno)));
  if (!S_ISREG(st.st_mode))
    return fail(fmt::format("Could not open the server lock {}: it is not a regular file", path.string()));
  // A second name of another file: the address would be written into it.
  if (st.st_nlink > 1)
    return fail(fmt::format("Could not open the server lock {}: it has more than one link (a hard link)",
                            path.string()));

  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK)
      return fail(fmt::format("Could not lock the server lock {}: {}", path.string(), error_text(error)));
    // Another server holds it.
    if (const auto address = recorded_address(fd))
      return fail(fmt::format("A Zevra server is already running for this home at {}", *address));
    // No address: the holder may be starting, stopping, or unable to write
    // its record; which one is not known here.
    return fail("A Zevra server is already running for this home (it has recorded no address)");
  }
  // The address of a server that was killed goes.
  (void)::ftruncate(fd, 0);
  return HomeLock(fd);
}

void HomeLock::record_port(std::uint16_t port) noexcept {
  if (fd_ < 0) return;
  try {
    const std::string text = fmt::format("{}{}\n", kAddressPrefix, port);
    if (::ftruncate(fd_, 0) != 0) return;
    (void)::pwrite(fd_, text.data(), text.size(), 0);
  } catch (...) {
    // a refused start then names no address
  }
}

void HomeLock::clear_address() noexcept {
  if (fd_ >= 0) (void)::ftruncate(fd_, 0);
}

sdk::Result<HomeLock, std::string> lock_home() {
  return HomeLock::take(dirs::home_folder() / ".zevra");
}

}  // namespace zevra::server
