#pragma once
// A private, temporary HOME for one test, so that session files written or
// removed by the routes never touch the real home folder.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevra::server::testing_support {

/// Sets HOME to a new temporary folder (and unsets USERPROFILE) for its life.
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zevra-routes-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    keep("HOME", path_.string());
    keep("USERPROFILE", std::nullopt);
  }
  ~TempHome() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path sessions() const { return path_ / ".zevra" / "sessions"; }

 private:
  void keep(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zevra::server::testing_support
