#include "hooks/hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "assets/embedded.hpp"
#include "hooks/hook_commands.hpp"
#include "hooks/settings_merge.hpp"
#include "support/private_files.hpp"
#include "support/console_log.hpp"
#include "support/home_dir.hpp"

namespace zevra::server {

namespace hooks {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kScriptMode = 0644;
constexpr mode_t kNewSettingsMode = 0600;
// A settings file larger than this is left alone: the coding agent's
// settings are a few kilobytes, and the whole file is held in memory twice.
constexpr std::uintmax_t kSettingsLimit = 16 * 1024 * 1024;

std::shared_ptr<spdlog::logger> hooks_log() { return log_target("zevra_server::hooks"); }

std::error_code write_script(const fs::path& folder, std::string_view name) {
  auto text = embedded_asset(fmt::format("hooks/{}", name));
  if (!text) return std::make_error_code(std::errc::no_such_file_or_directory);
  return replace_file(folder / name, *text, kScriptMode);
}

bool in_our_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Whether the file's mode lets this process write it: the owner's bits when
// it is ours, else the group's when we are in its group, else the others'.
// The superuser's right to write anything does not count: a settings file
// of another user that its mode keeps from us is not ours to replace.
bool mode_lets_us_write(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (in_our_groups(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

// Why a settings file that is a symlink may not be followed, or nothing: a
// link to a file of another user than the link's owner or the home folder's
// (`home_owner`, when known) would let one user have the hooks written into
// another's settings, commands that run a script from a folder of theirs.
std::string foreign_link_target(const fs::path& link, const fs::path& target, std::optional<uid_t> home_owner) {
  struct stat link_st {};
  struct stat target_st {};
  if (::lstat(link.c_str(), &link_st) != 0 || ::stat(target.c_str(), &target_st) != 0)
    return "its link or the link's target cannot be examined";
  if (target_st.st_uid != link_st.st_uid)
    return fmt::format("it is a link to a file of user {}, and the link belongs to user {}", target_st.st_uid,
                       link_st.st_uid);
  if (home_owner && target_st.st_uid != *home_owner)
    return fmt::format("it is a link to a file of user {}, and the home folder belongs to user {}", target_st.st_uid,
                       *home_owner);
  return {};
}

// Merges the commands into the settings file. Returns true when the commands
// are registered in the file as it now stands (written now, or found there);
// false when the file was left as it was, which is logged.
bool register_commands(const fs::path& settings_path, const std::vector<std::string>& commands,
                       std::optional<uid_t> home_owner) {
  auto log = hooks_log();
  const std::string shown = settings_path.string();

  // The file that really gets read and replaced: a symlink's target, so that
  // a settings file kept elsewhere stays where it is.
  fs::path target = settings_path;
  std::optional<std::string> current;
  mode_t mode = kNewSettingsMode;
  // Why the file may not be replaced, if it may not.
  std::string not_writable;
  // The owner that a replacement must keep: another user's file stays theirs.
  std::optional<FileOwner> owner;
  std::error_code ec;
  const fs::file_status link_status = fs::symlink_status(settings_path, ec);
  if (link_status.type() == fs::file_type::not_found) {
    make_private_dirs(settings_path.parent_path());
  } else {
    if (!ec && fs::is_symlink(link_status)) {
      target = fs::canonical(settings_path, ec);
      if (!ec) {
        if (const std::string why = foreign_link_target(settings_path, target, home_owner); !why.empty()) {
          log->warn("{} left untouched, hooks not registered: {}", shown, why);
          return false;
        }
      }
    }
    if (!ec) current = read_file(target, ec, kSettingsLimit);
    if (ec == std::errc::file_too_large) {
      log->warn("{} left untouched, hooks not registered: it is larger than {} MiB", shown,
                kSettingsLimit / (1024 * 1024));
      return false;
    }
    if (ec) {
      log->warn("Could not read {}: {}; hooks not registered", shown, ec.message());
      return false;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      if (!mode_lets_us_write(st)) {
        not_writable = st.st_uid == ::geteuid()
                           ? std::string("it is read-only")
                           : fmt::format("it belongs to user {} and is read-only for this user", st.st_uid);
      } else if (st.st_uid != ::geteuid()) {
        owner = FileOwner{st.st_uid, st.st_gid};
      }
    }
  }

  SettingsMerge merge = merge_hook_settings(current, commands);
  if (merge.outcome == SettingsMerge::Outcome::Refused) {
    for (const auto& problem : merge.problems)
      log->warn("{} left untouched, hooks not registered: {}", shown, problem);
    return false;
  }
  if (merge.outcome == SettingsMerge::Outcome::Changed && !not_writable.empty()) {
    // The user took away their own write permission, or the file is another
    // user's: it is not ours to replace.
    log->warn("{} left untouched, hooks not registered: {}", shown, not_writable);
    return false;
  }
  for (const auto& problem : merge.problems) log->warn("{}: {}", shown, problem);
  if (merge.outcome == SettingsMerge::Outcome::Unchanged) return true;

  // Written only if nobody changed the file since it was read.
  auto unchanged_since_read = [&] {
    std::error_code again;
    if (!current) return !fs::exists(fs::symlink_status(target, again));
    auto now = read_file(target, again, kSettingsLimit);
    return now && *now == *current;
  };
  if (auto error = replace_file(target, merge.text, mode, unchanged_since_read, true, owner)) {
    if (error == std::errc::operation_canceled)
      log->warn("{} changed while the hooks were being registered; left as it is", shown);
    else
      log->warn("Could not write {}: {}; hooks not registered", shown, error.message());
    return false;
  }
  return true;
}

// "a", "a and b", "a, b and c" (or with another last word).
template <typename Items>
std::string listed(const Items& items, std::string_view last = "and") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? fmt::format(" {} ", last) : std::string(", ");
    out += items[i];
  }
  return out;
}

// Whether a script stands at `path` as the writer leaves one: a regular file
// (never a link: the writer renames its file over whatever is there). A
// script is replaced whole or not at all, so one that stands is whole.
bool script_stands(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void install_hooks(const fs::path& home, std::uint16_t port, PortFileClaim& port_file) {
  auto log = hooks_log();
  const fs::path folder = home / ".zevra";
  make_private_dirs(folder);

  // What could not be written, for the closing line.
  std::vector<std::string_view> not_written;
  port_file = claim_port_file(folder, port);
  if (port_file.error) {
    log->warn("Could not write port file: {}", port_file.error.message());
    not_written.push_back("the port file");
  }
  if (auto error = write_script(folder, kNodeScript)) {
    log->warn("Could not write JS hook: {}", error.message());
    not_written.push_back("the JS hook");
  }
  if (auto error = write_script(folder, kPowerShellScript)) {
    log->warn("Could not write PS1 hook: {}", error.message());
    not_written.push_back("the PS1 hook");
  }
  // A registered command whose script is not there fails on every hook
  // event: the commands are registered only where each script they run
  // stands, written now or whole from an earlier start.
  std::vector<std::string> scripts_missing;
  for (const std::string_view script : registered_scripts())
    if (!script_stands(folder / script)) scripts_missing.push_back((folder / script).string());

  const fs::path settings = home / ".claude" / "settings.json";
  bool registered = false;
  if (scripts_missing.empty()) {
    const HookCommands commands = hook_commands(hook_folder_text(folder), port);
    struct stat home_st {};
    const std::optional<uid_t> home_owner =
        ::stat(home.c_str(), &home_st) == 0 ? std::optional<uid_t>(home_st.st_uid) : std::nullopt;
    registered = register_commands(settings, registered_commands(commands), home_owner);
  }
  if (not_written.empty()) {
    // A registration that failed has said so, and that was the last line.
    if (registered) log->info("Zevra hooks registered for port {}", port);
    return;
  }
  std::string not_registered;
  if (!scripts_missing.empty())
    not_registered = fmt::format("; not registered in {}, as there is no script at {} for them to run",
                                 settings.string(), listed(scripts_missing, "or"));
  else if (!registered)
    not_registered = fmt::format("; not registered in {}", settings.string());
  log->warn("Zevra hooks for port {} are not ready: could not write {}{}", port, listed(not_written), not_registered);
}

}  // namespace hooks

void setup_hooks(std::uint16_t port, hooks::PortFileClaim& port_file) {
  try {
    hooks::install_hooks(dirs::home_folder(), port, port_file);
  } catch (const std::exception& e) {
    log_target("zevra_server::hooks")->warn("Hook installation failed: {}", e.what());
  }
}

}  // namespace zevra::server
