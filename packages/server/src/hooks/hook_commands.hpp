#pragma once
// The commands registered with the coding agent, and the hook events they
// are registered for.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zevra::server::hooks {

/// The hook events that get the two commands, in the order they are handled.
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

}  // namespace zevra::server::hooks
