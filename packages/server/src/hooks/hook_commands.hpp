#pragma once
// The commands registered with the coding agent, and the hook events they
// are registered for.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::server::hooks {

/// The hook events that get the registered commands, in the order they are
/// handled.
inline constexpr std::array<std::string_view, 12> kHookEvents = {
    "SessionStart", "UserPromptSubmit", "PreToolUse",    "PostToolUse",   "PostToolUseFailure", "SessionEnd",
    "Stop",         "PreCompact",       "PostCompact",   "SubagentStart", "SubagentStop",       "Notification",
};

inline constexpr std::string_view kNodeScript = "observe_hook.mjs";
inline constexpr std::string_view kPowerShellScript = "observe_hook.ps1";

struct HookCommands {
  std::string node;
  std::string powershell;
};

/// The hook folder as the commands name it: the path's text with every
/// backslash turned into a forward slash.
std::string hook_folder_text(const std::filesystem::path& folder);

/// The two commands for a folder text and port. A folder holding a character
/// outside [A-Za-z0-9/._:-] is put in double quotes (with '"', '\\', '$' and
/// '`' escaped) so that the shell running the command takes it as one word;
/// a plain folder is written as it is.
HookCommands hook_commands(std::string_view folder_text, std::uint16_t port);

/// The commands registered for every hook event, in order: the Node.js
/// command, and on Windows the PowerShell command after it. Both scripts are
/// written everywhere, but elsewhere a registered `powershell` command would
/// fail on every hook event where PowerShell is missing, and post each event
/// a second time where it is installed beside Node.js.
std::vector<std::string> registered_commands(const HookCommands& commands);

/// The scripts that the registered commands run, in the same order: a
/// command is registered only where its script stands.
std::vector<std::string_view> registered_scripts();

}  // namespace zevra::server::hooks
