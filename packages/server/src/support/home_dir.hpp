#pragma once
// The user's home folder.

#include <filesystem>
#include <optional>
#include <string>

namespace zevra::server::dirs {

/// USERPROFILE when it is set to valid UTF-8 (an empty value counts), else
/// HOME on the same terms, else nullopt (callers then use ".").
std::optional<std::string> home_dir();

/// The folder the server keeps its files under: home_dir, or the current
/// folder (".") when there is none or it is empty.
std::filesystem::path home_folder();

/// Why the server must not start here, or nullopt: run as the superuser with
/// the home folder (home_dir, else ".") of another user, as `sudo -E` leaves
/// it, what the server makes there would be the superuser's, which that user
/// could then neither write nor remove, and the superuser's hooks would run
/// that user's scripts. A home folder that cannot be examined is left to the
/// steps that use it.
std::optional<std::string> refusal_for_home_of_another_user();

}  // namespace zevra::server::dirs
