// Several clients posting to the same and to different sessions while others
// read: every event is counted once, invariants hold at every read, and
// nothing deadlocks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ingest_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::body_json;
using testing_support::get;
using testing_support::post;

constexpr int kWriters = 6;
constexpr int kPerWriter = 120;  // half to the shared session, half to the writer's own

sdk::Json envelope(const std::string& session, int i) {
  static const char* const kHooks[] = {"PreToolUse", "PostToolUse", "Setup", "PostToolUseFailure", "UserPromptSubmit"};
  return sdk::Json{{"sessionId", session},
                   {"hookName", kHooks[i % 5]},
                   {"agentClass", "claude-code"},
                   {"toolName", "T" + std::to_string(i % 7)},
                   {"payload", {{"prompt", "p" + std::to_string(i)}, {"tool_input", {{"file_path", "f"}}}}}};
}

TEST(IngestConcurrency, ParallelPostsAndReadsEndWithExactCounts) {
  App app = create_app(new_store(), HostPolicy{});
  std::atomic<bool> writing{true};
  std::atomic<int> bad_replies{0};
  std::atomic<int> broken_invariants{0};

  auto work = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        const std::string own = "own-" + std::to_string(w);
        for (int i = 0; i < kPerWriter; ++i) {
          const bool shared = i % 2 == 0;
          HttpResponse r;
          if (w == 0 && !shared) {
            // One writer feeds its own session through the batch route.
            r = post(app, "/api/v1/ingest/batch", sdk::Json{{"agentClass", "claude-code"},
                                                            {"events", sdk::Json::array({envelope(own, i)})}});
          } else {
            r = post(app, "/api/v1/ingest/event", envelope(shared ? "shared" : own, i));
          }
          if (r.status != 200) ++bad_replies;
        }
      });
    }
    std::thread reader([&] {
      while (writing.load()) {
        const sdk::Json status = body_json(get(app, "/api/v1/ingest/status"));
        if (status["status"] != "ok") ++broken_invariants;
        const sdk::Json agents = body_json(get(app, "/api/v1/agents/status"));
        if (!agents["agents"].is_array()) ++broken_invariants;
        auto sessions = app.state.session_store.read();
        for (const auto& [id, s] : *sessions) {
          if (s.events.size() > 1000 || s.observations.size() > 500 || s.prompt_history.size() > 50 ||
              s.hook_names.size() > s.events.size())
            ++broken_invariants;
        }
      }
    });
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();
  });
  if (work.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "ingest did not finish within 120 s: deadlock";
    std::abort();  // the threads cannot be joined; do not hang the test run
  }

  EXPECT_EQ(bad_replies.load(), 0);
  EXPECT_EQ(broken_invariants.load(), 0);
  auto sessions = app.state.session_store.read();
  ASSERT_EQ(sessions->size(), static_cast<std::size_t>(kWriters + 1));
  const SessionState& shared = sessions->at("shared");
  EXPECT_EQ(shared.event_count, static_cast<std::uint64_t>(kWriters * kPerWriter / 2));
  EXPECT_EQ(shared.events.size(), shared.event_count);
  EXPECT_LE(shared.observations.size(), 200u);
  std::uint64_t calls = 0;
  for (const auto& [tool, n] : shared.tool_counts) calls += n;
  // Of the hooks cycled, PostToolUse and PostToolUseFailure count a call.
  EXPECT_EQ(calls, static_cast<std::uint64_t>(kWriters * kPerWriter / 2 * 2 / 5));
  for (int w = 0; w < kWriters; ++w) {
    const SessionState& own = sessions->at("own-" + std::to_string(w));
    EXPECT_EQ(own.event_count, static_cast<std::uint64_t>(kPerWriter / 2)) << w;
    EXPECT_EQ(own.hook_names.size(), w == 0 ? own.events.size() : 0u) << w;
  }
}

}  // namespace
}  // namespace zevra::server
