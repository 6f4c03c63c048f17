#include "support/home_dir.hpp"

#include <cstdlib>
#include <string_view>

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

}  // namespace

std::optional<std::string> home_dir() {
  if (auto v = env_text("USERPROFILE")) return v;
  if (auto v = env_text("HOME")) return v;
  return std::nullopt;
}

}  // namespace zevra::server::dirs
