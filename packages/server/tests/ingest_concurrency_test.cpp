// Several clients posting to the same and to different sessions while others
// read: every event is counted once, invariants hold at every read, and
// nothing deadlocks. Sessions deleted while events for them are being
// ingested stay deleted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.hpp"
#include "ingest_test_support.hpp"
#include "routes/ingest/hook_mapping.hpp"
#include "routes/ingest/pipeline_step.hpp"

namespace zevra::server {
namespace {

using testing_support::body_json;
using testing_support::EnvVar;
using testing_support::get;
using testing_support::make_request;
using testing_support::post;
using testing_support::TempDir;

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

bool has_session(const App& app, const std::string& id) { return app.state.session_store.read()->count(id) == 1; }

void delete_session(const App& app, const std::string& id) {
  const HttpResponse r = app.router->handle(make_request("DELETE", "/api/v1/sessions/" + id, {}, {}));
  EXPECT_EQ(r.status, 200);
}

// One event route step for an envelope of `envelope(id, i)`, run on its own:
// the step of a request already past finding or creating its session.
void step_past_creation(const App& app, const std::string& id, int i) {
  const sdk::Json env = envelope(id, i);
  const std::string hook = env["hookName"].get<std::string>();
  const std::string tool = env["toolName"].get<std::string>();
  const sdk::Json& payload = env["payload"];
  ingest::run_ingest_step(app.state, ingest::StepInput{id, hook, "main", tool, payload},
                          ingest::hook_to_agent_event(hook, "main", tool, payload, 0));
}

TEST(IngestConcurrency, DeletedSessionsDoNotComeBack) {
  TempDir tmp;  // a delete also removes the session's file
  EnvVar home("HOME", tmp.path().string());
  EnvVar no_profile("USERPROFILE", std::nullopt);
  App app = create_app(new_store(), HostPolicy{});
  constexpr int kThreads = 4;

  // Posts through the event route while the session is deleted again and
  // again. A post may create the session anew (a new event starts a new
  // session); once the posts are over, a delete leaves it gone.
  {
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 60; ++i) EXPECT_EQ(post(app, "/api/v1/ingest/event", envelope("busy", w * 60 + i)).status, 200);
        ++finished;
      });
    }
    while (finished.load() < kThreads) delete_session(app, "busy");
    for (auto& t : threads) t.join();
    delete_session(app, "busy");
    EXPECT_FALSE(has_session(app, "busy"));
  }

  // Steps already past the session's creation, in flight on every thread
  // when the delete comes, and more of them after it: whatever sections
  // they are in, none of them puts the session back.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "doomed-" + std::to_string(round);
    ASSERT_EQ(post(app, "/api/v1/ingest/event", envelope(id, 0)).status, 200);
    std::atomic<int> stepping{0};
    std::atomic<bool> deleted{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
      threads.emplace_back([&, w] {
        int after_delete = 0;
        for (int i = 1; after_delete < 3; ++i) {
          const bool late = deleted.load();
          step_past_creation(app, id, w * 1000 + i);
          if (i == 1) ++stepping;
          if (late) ++after_delete;
        }
      });
    }
    while (stepping.load() < kThreads) std::this_thread::yield();
    delete_session(app, id);
    deleted = true;
    for (auto& t : threads) t.join();
    EXPECT_FALSE(has_session(app, id));
  }
}

}  // namespace
}  // namespace zevra::server
