#pragma once
// Files the server keeps for the user: private folders, whole-file reads and
// atomic replacement. Used by the session files and the hook installation.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <system_error>

namespace zevra::server {

/// Creates `dir` and its missing parents, each 0700 (existing folders keep
/// their mode). The error of the last step, if any.
std::error_code make_private_dirs(const std::filesystem::path& dir);

/// The whole content of a regular file; nullopt with `error` set otherwise
/// (missing, not a regular file, no access, I/O error, more than `limit`
/// bytes: std::errc::file_too_large, or too big for the memory at hand:
/// std::errc::not_enough_memory). Never holds room for more than `limit`
/// bytes and one. Opening never waits (a FIFO is refused). Never throws.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error,
                                     std::uintmax_t limit = UINTMAX_MAX);
/// The same into `text`, replacing its content and reusing its room (for a
/// reader of many files); false, with `error` set and `text` empty, where
/// read_file gives nullopt.
bool read_file_into(const std::filesystem::path& path, std::string& text, std::error_code& error,
                    std::uintmax_t limit = UINTMAX_MAX);

/// A file's owner and group.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};

/// Replaces `path` with `data` atomically: a temporary file in the same
/// folder with mode `mode`, flushed to disk and renamed over `path` (a symlink
/// at `path` is replaced, not followed). `still_current`, when given, is
/// asked right before the rename; false abandons the write and reports
/// `std::errc::operation_canceled`. On any failure `path` is left as it was
/// and no temporary file remains. The folder is flushed too unless
/// `sync_folder` is false (a caller writing many files flushes it once).
/// With `owner`, the new file gets that owner and group before it takes the
/// old one's place (only the superuser may give a file away: anyone else
/// gets the error of the attempt).
std::error_code replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode,
                             const std::function<bool()>& still_current = {}, bool sync_folder = true,
                             std::optional<FileOwner> owner = std::nullopt);

/// Flushes a folder's entries (after renames into it) to disk.
void sync_dir(const std::filesystem::path& dir);

/// The temporary name of a replacement: "<name>.tmp." and six letters or
/// digits.
inline constexpr std::string_view kReplaceTempInfix = ".tmp.";
inline constexpr std::size_t kReplaceTempRandom = 6;

}  // namespace zevra::server
