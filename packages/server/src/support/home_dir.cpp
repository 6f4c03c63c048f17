/*
 * Finds the user's home folder and the folder the server keeps its files under, and refuses a
 * superuser start that would write into another user's home. home_folder builds on home_dir.
 * refusal_for_home_of_another_user stats that folder and names its owner through user_text, which
 * looks the uid up in the password database.
 */
#include "support/home_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zevra/sdk/json.hpp"  // is_valid_utf8

namespace zevra::server::dirs {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (!sdk::detail::is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// "user NAME (uid N)", or "user N" when the uid has no name.
std::string user_text(uid_t uid) {
  // This is room for the entry's strings. If getpwuid_r fails, including for lack of room, the
  // text falls back to the bare uid.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A name that is not valid UTF-8 also falls back to the bare uid.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      sdk::detail::is_valid_utf8(found->pw_name))
    return fmt::format("user {} (uid {})", found->pw_name, uid);
  return fmt::format("user {}", uid);
}

}  // namespace

std::optional<std::string> home_dir() {
  if (auto v = env_text("USERPROFILE")) return v;
  if (auto v = env_text("HOME")) return v;
  return std::nullopt;
}

std::filesystem::path home_folder() {
  const std::string home = home_dir().value_or(std::string());
  // An empty value, like a missing one, gives the current folder.
  return home.empty() ? std::filesystem::path(".") : std::filesystem::path(home);
}

std::optional<std::string> refusal_for_home_of_another_user() {
  // Only an effective uid of 0 is checked. A home that cannot be stat'ed, or that root owns, is
  // let through.
  if (::geteuid() != 0) return std::nullopt;
  const std::string home = home_folder().string();
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return fmt::format(
      "Not starting: running as root with the home folder {} of {}. The files the server makes there "
      "(.zevra, .claude) would belong to root, so that user's own runs could no longer write them, and root's "
      "coding agent would run hook scripts from a folder that user controls. Start the server as that user, or "
      "as root with root's own home (sudo -H, or sudo without -E).",
      home, user_text(st.st_uid));
}

}  // namespace zevra::server::dirs
