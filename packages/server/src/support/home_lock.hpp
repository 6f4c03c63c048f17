#pragma once
// The home lock: a home's .zevra folder (its session files, port file and
// hook scripts) belongs to one server at a time. A server takes the lock
// file .zevra/server.lock before it reads or writes anything there and holds
// it for its whole life; the system lets it go when the process ends, however
// it ends (a killed server leaves no lock behind). Servers of different homes
// run side by side.

#include <cstdint>
#include <filesystem>
#include <string>

#include "zevra/sdk/result.hpp"

namespace zevra::server {

class HomeLock {
 public:
  /// Holds nothing.
  HomeLock() = default;
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  /// Lets the lock go, and clears the address it recorded.
  ~HomeLock();

  /// Takes the lock of `folder` (made 0700 with its parents when missing)
  /// without waiting. Fails, having changed nothing, with a text for the
  /// user: "A Zevra server is already running for this home at
  /// http://127.0.0.1:{port}" when another server holds it (the address it
  /// recorded; when none is recorded, the text says so), or why the
  /// lock file could not be opened or locked (a symbolic link, a file of
  /// more than one link or anything but a regular file in its place is
  /// refused).
  static sdk::Result<HomeLock, std::string> take(const std::filesystem::path& folder);

  /// Records the holder's address, http://127.0.0.1:{port}, in the lock file
  /// for a refused start to name. A failure is ignored (a refused start then
  /// names no address).
  void record_port(std::uint16_t port) noexcept;

  /// Clears the recorded address (the server has stopped serving): a
  /// refused start then names no address.
  void clear_address() noexcept;

  bool held() const noexcept { return fd_ >= 0; }

 private:
  explicit HomeLock(int fd) noexcept : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
};

/// The lock file's name in the folder it guards.
inline constexpr const char* kHomeLockName = "server.lock";

/// HomeLock::take for .zevra under the home folder (dirs::home_dir, "." when
/// there is none or it is empty), the folder of the session files and hooks.
sdk::Result<HomeLock, std::string> lock_home();

}  // namespace zevra::server
