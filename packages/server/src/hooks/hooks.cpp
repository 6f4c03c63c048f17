#include "hooks/hooks.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "assets/embedded.hpp"
#include "hooks/hook_commands.hpp"
#include "support/private_files.hpp"
#include "hooks/settings_merge.hpp"
#include "support/console_log.hpp"
#include "support/home_dir.hpp"

namespace zevra::server {

namespace hooks {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kScriptMode = 0644;
constexpr mode_t kNewSettingsMode = 0600;

std::shared_ptr<spdlog::logger> hooks_log() { return log_target("zevra_server::hooks"); }

std::error_code write_script(const fs::path& folder, std::string_view name) {
  auto text = embedded_asset(fmt::format("hooks/{}", name));
  if (!text) return std::make_error_code(std::errc::no_such_file_or_directory);
  return replace_file(folder / name, *text, kScriptMode);
}

// Merges the commands into the settings file. Returns false when the file was
// left untouched because it could not be read or merged into; every reason is
// logged.
bool register_commands(const fs::path& settings_path, const std::vector<std::string>& commands) {
  auto log = hooks_log();
  const std::string shown = settings_path.string();

  // The file that really gets read and replaced: a symlink's target, so that
  // a settings file kept elsewhere stays where it is.
  fs::path target = settings_path;
  std::optional<std::string> current;
  mode_t mode = kNewSettingsMode;
  bool read_only = false;
  std::error_code ec;
  const fs::file_status link_status = fs::symlink_status(settings_path, ec);
  if (link_status.type() == fs::file_type::not_found) {
    make_private_dirs(settings_path.parent_path());
  } else {
    if (!ec && fs::is_symlink(link_status)) target = fs::canonical(settings_path, ec);
    if (!ec) current = read_file(target, ec);
    if (ec) {
      log->warn("Could not read {}: {}; hooks not registered", shown, ec.message());
      return false;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      read_only = (st.st_mode & S_IWUSR) == 0;
    }
  }

  SettingsMerge merge = merge_hook_settings(current, commands);
  if (merge.outcome == SettingsMerge::Outcome::Refused) {
    for (const auto& problem : merge.problems)
      log->warn("{} left untouched, hooks not registered: {}", shown, problem);
    return false;
  }
  if (merge.outcome == SettingsMerge::Outcome::Changed && read_only) {
    // The user took away their own write permission: the file is not ours to
    // replace.
    log->warn("{} left untouched, hooks not registered: it is read-only", shown);
    return false;
  }
  for (const auto& problem : merge.problems) log->warn("{}: {}", shown, problem);
  if (merge.outcome == SettingsMerge::Outcome::Unchanged) return true;

  // Written only if nobody changed the file since it was read.
  auto unchanged_since_read = [&] {
    std::error_code again;
    if (!current) return !fs::exists(fs::symlink_status(target, again));
    auto now = read_file(target, again);
    return now && *now == *current;
  };
  if (auto error = replace_file(target, merge.text, mode, unchanged_since_read)) {
    if (error == std::errc::operation_canceled)
      log->warn("{} changed while the hooks were being registered; left as it is", shown);
    else
      log->warn("Could not write {}: {}", shown, error.message());
  }
  return true;
}

}  // namespace

void install_hooks(const fs::path& home, std::uint16_t port) {
  auto log = hooks_log();
  const fs::path folder = home / ".zevra";
  make_private_dirs(folder);

  (void)replace_file(folder / "port", fmt::format("{}", port), kScriptMode);
  if (auto error = write_script(folder, kNodeScript)) log->warn("Could not write JS hook: {}", error.message());
  if (auto error = write_script(folder, kPowerShellScript)) log->warn("Could not write PS1 hook: {}", error.message());

  const HookCommands commands = hook_commands(hook_folder_text(folder), port);
  if (register_commands(home / ".claude" / "settings.json", registered_commands(commands)))
    log->info("Zevra hooks registered for port {}", port);
}

}  // namespace hooks

void setup_hooks(std::uint16_t port) {
  try {
    // No home folder, or an empty one: the current folder.
    const std::string home = dirs::home_dir().value_or(std::string());
    hooks::install_hooks(home.empty() ? std::filesystem::path(".") : std::filesystem::path(home), port);
  } catch (const std::exception& e) {
    log_target("zevra_server::hooks")->warn("Hook installation failed: {}", e.what());
  }
}

}  // namespace zevra::server
