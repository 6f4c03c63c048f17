#pragma once
// The user's home folder.

#include <optional>
#include <string>

namespace zevra::server::dirs {

/// USERPROFILE when it is set to valid UTF-8 (an empty value counts), else
/// HOME on the same terms, else nullopt (callers then use ".").
std::optional<std::string> home_dir();

}  // namespace zevra::server::dirs
