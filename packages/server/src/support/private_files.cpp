#include "support/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

namespace zevra::server {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::error_code make_private_dirs(const fs::path& dir) {
  std::error_code result;
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) {
      result.clear();
    } else {
      result = last_error();
    }
  }
  return result;
}

bool read_file_into(const fs::path& path, std::string& text, std::error_code& error, std::uintmax_t limit) {
  error.clear();
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = last_error();
    return false;
  }
  // Closes the file and reports `e`.
  auto fail = [&](std::error_code e) {
    error = e;
    text.clear();
    ::close(fd);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode))
    return fail(std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(std::make_error_code(std::errc::file_too_large));
  // Read straight into the text, with room for the whole file and one byte
  // more so that the end shows without growing it: no copy, and for a file
  // that does not change while it is read, no allocation beyond the room
  // the text already has. The room never goes past the limit and one byte,
  // and a file too big for memory is reported, not thrown.
  const std::uintmax_t room_limit = limit == UINTMAX_MAX ? limit : limit + 1;
  std::size_t got = 0;
  try {
    text.resize(static_cast<std::size_t>(static_cast<std::uintmax_t>(st.st_size) + 1));
    for (;;) {
      if (got > limit) return fail(std::make_error_code(std::errc::file_too_large));  // grew while being read
      if (got == text.size()) {
        const std::uintmax_t wanted = got + std::max<std::size_t>(got / 2, 65536);
        text.resize(static_cast<std::size_t>(std::min(wanted, room_limit)));
      }
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_error());
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
  } catch (const std::length_error&) {
    return fail(std::make_error_code(std::errc::not_enough_memory));
  } catch (const std::bad_alloc&) {
    return fail(std::make_error_code(std::errc::not_enough_memory));
  }
  ::close(fd);
  text.resize(got);
  return true;
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& error, std::uintmax_t limit) {
  std::string text;
  if (!read_file_into(path, text, error, limit)) return std::nullopt;
  return text;
}

std::error_code replace_file(const fs::path& path, std::string_view data, mode_t mode,
                             const std::function<bool()>& still_current, bool sync_folder,
                             std::optional<FileOwner> owner) {
  std::string tmp = path.string();
  tmp += kReplaceTempInfix;
  tmp.append(kReplaceTempRandom, 'X');
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code error;
  // The owner first: a change of owner may clear the mode's set-id bits.
  if (!write_all(fd, data) || (owner && ::fchown(fd, owner->uid, owner->gid) != 0) || ::fchmod(fd, mode) != 0 ||
      ::fsync(fd) != 0)
    error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && still_current && !still_current()) error = std::make_error_code(std::errc::operation_canceled);
  if (!error && ::rename(tmp.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(tmp.c_str());
    return error;
  }
  if (sync_folder) sync_dir(path.parent_path());
  return {};
}

}  // namespace zevra::server
