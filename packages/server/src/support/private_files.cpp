#include "support/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::string> read_file(const fs::path& path, std::error_code& error, std::uintmax_t limit) {
  error.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = last_error();
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    ::close(fd);
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    if (text.size() > limit) {  // grew while being read
      error = std::make_error_code(std::errc::file_too_large);
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::error_code replace_file(const fs::path& path, std::string_view data, mode_t mode,
                             const std::function<bool()>& still_current, bool sync_folder) {
  std::string tmp = path.string();
  tmp += kReplaceTempInfix;
  tmp.append(kReplaceTempRandom, 'X');
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code error;
  if (!write_all(fd, data) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) error = last_error();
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
