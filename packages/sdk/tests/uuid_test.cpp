/*
 * Tests Uuid: its hex text form, the version and variant bits new_v4 sets, and that values do not
 * repeat within a thread, across threads, or between a parent and a forked child. The fork test
 * sends the child's raw bytes back through a pipe for comparison.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "zevra/sdk/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using zevra::sdk::Uuid;

// 8-4-4-4-12 lower-case hex, version 4, RFC 4122 variant.
bool is_v4_text(const std::string& s) {
  // Checks layout only: 36 characters, hyphens at 8, 13, 18 and 23, lower-case hex elsewhere.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 is the version digit. Index 19 must be 8, 9, a or b, the digits whose top two bits
  // are 10.
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

TEST(Uuid, TextOfKnownBytes) {
  Uuid u;
  // 17 is 0x11, so each byte repeats its index as both hex digits, byte 10 being 0xaa.
  for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(u.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
  std::string out = "id=";
  u.write(out);
  EXPECT_EQ(out, "id=00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, NewV4IsWellFormedAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    // Bits 7 and 6 of byte 8 must be 1 and 0; the fork test checks the same with a shift.
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    const std::string s = u.to_string();
    ASSERT_TRUE(is_v4_text(s)) << s;
    ASSERT_TRUE(seen.insert(s).second) << s;
  }
  ASSERT_TRUE(is_v4_text(zevra::sdk::new_uuid_string()));
}

TEST(Uuid, UniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 1000;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < kEach; ++i) results[t].push_back(zevra::sdk::new_uuid_string());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& r : results) all.insert(r.begin(), r.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace

TEST(Uuid, ForkedChildDrawsFreshRandomness) {
  // The parent's buffered randomness must never be replayed in a child.
  (void)zevra::sdk::Uuid::new_v4();  // fills this thread's buffer
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto child = zevra::sdk::Uuid::new_v4();
    const ssize_t n = write(fds[1], child.bytes.data(), child.bytes.size());
    // _exit skips exit handlers and stdio flushing, so the child does not run the test framework's
    // shutdown. Its status reports whether all 16 bytes were written.
    _exit(n == static_cast<ssize_t>(child.bytes.size()) ? 0 : 1);
  }
  const auto parent = zevra::sdk::Uuid::new_v4();
  zevra::sdk::Uuid child;
  // The read blocks until the child has written, so both values were drawn after the fork.
  ASSERT_EQ(read(fds[0], child.bytes.data(), child.bytes.size()), static_cast<ssize_t>(child.bytes.size()));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(parent, child);
  EXPECT_EQ(child.bytes[6] >> 4, 4);
  EXPECT_EQ(child.bytes[8] >> 6, 2);
}
