/*
 * Builds the two hook command lines from a folder text and a port, quoting the script path when
 * the folder needs it, and chooses by platform which commands, and which scripts in the same
 * order, are registered.
 */
#include "hooks/hook_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zevra::server::hooks {

namespace {

bool plain_path_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// The script's path as one shell word.
std::string script_word(std::string_view folder_text, std::string_view script) {
  std::string path = fmt::format("{}/{}", folder_text, script);
  // Only the folder is checked, since both script names are plain. For example, /home/a b/.zevra
  // holds a space, so the word becomes "/home/a b/.zevra/observe_hook.mjs" with the quotes.
  if (std::all_of(folder_text.begin(), folder_text.end(), plain_path_char)) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    // Inside double quotes these four still mean something to the shell, so each gets a backslash.
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

std::string hook_folder_text(const std::filesystem::path& folder) {
  std::string text = folder.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

HookCommands hook_commands(std::string_view folder_text, std::uint16_t port) {
  return HookCommands{
      fmt::format("node {} --port {}", script_word(folder_text, kNodeScript), port),
      fmt::format("powershell -NoProfile -ExecutionPolicy Bypass -File {} -Port {}",
                  script_word(folder_text, kPowerShellScript), port),
  };
}

std::vector<std::string> registered_commands(const HookCommands& commands) {
#ifdef _WIN32
  return {commands.node, commands.powershell};
#else
  return {commands.node};
#endif
}

std::vector<std::string_view> registered_scripts() {
#ifdef _WIN32
  return {kNodeScript, kPowerShellScript};
#else
  return {kNodeScript};
#endif
}

}  // namespace zevra::server::hooks
