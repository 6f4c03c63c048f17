// A start as root with another user's home folder (as `sudo -E` leaves it)
// stops before it makes or loads anything there.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/home_dir.hpp"
#include "zevra/server/run_server.hpp"

#include "file_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::EnvVar;
using testing_support::TempDir;

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

TEST(HomeOwner, RootDoesNotStartInAnotherUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  EnvVar no_profile("USERPROFILE", std::nullopt);
  EnvVar home_var("HOME", home.string());

  // A server that starts after all is stopped as Ctrl+C stops it.
  auto running = std::async(std::launch::async, [] { return run_server(0); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(::getpid(), SIGINT);
    running.wait();
    FAIL() << "the server started";
  }
  const auto result = running.get();
  ASSERT_FALSE(result);
  const std::string& why = result.error();
  EXPECT_NE(why.find("running as root with the home folder " + home.string() + " of user "), std::string::npos) << why;
  EXPECT_NE(why.find("(uid 65534)"), std::string::npos) << why;
  EXPECT_NE(why.find("Start the server as that user"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_empty(home)) << "nothing is made in the user's home";

  // USERPROFILE comes first, as for every use of the home folder.
  EnvVar profile("USERPROFILE", home.string());
  EnvVar root_home("HOME", tmp.path().string());
  EXPECT_TRUE(dirs::refusal_for_home_of_another_user());
}

TEST(HomeOwner, HomesOfTheUserWhoRunsAreFine) {
  TempDir tmp;
  EnvVar no_profile("USERPROFILE", std::nullopt);
  {
    EnvVar home_var("HOME", tmp.path().string());
    EXPECT_EQ(dirs::refusal_for_home_of_another_user(), std::nullopt);
  }
  {
    // A home that is not there is left to the steps that make it.
    EnvVar home_var("HOME", (tmp.path() / "missing").string());
    EXPECT_EQ(dirs::refusal_for_home_of_another_user(), std::nullopt);
  }
  if (::geteuid() != 0) return;
  // Root-owned folders other than root's home are root's to use.
  EnvVar home_var("HOME", "/");
  EXPECT_EQ(dirs::refusal_for_home_of_another_user(), std::nullopt);
}

}  // namespace
}  // namespace zevra::server
