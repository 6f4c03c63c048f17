// The live harness configuration as ingestion obeys it: a change made through
// PUT /api/v1/harness applies to the next ingested event, and changes made
// while events pour in are neither lost nor a cause of deadlock. (The dry-run
// flag is reported only; ingestion does not read it.)

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "ingest_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::body_json;
using testing_support::get;
using testing_support::post;

HttpResponse put_harness(const App& app, const sdk::Json& body) {
  return app.router->handle(testing_support::make_request("PUT", "/api/v1/harness", sdk::to_json_text(body)));
}

sdk::Json tool_use(const std::string& session, int i) {
  return sdk::Json{{"sessionId", session},
                   {"hookName", "PostToolUse"},
                   {"agentClass", "claude-code"},
                   {"toolName", "Bash"},
                   {"payload", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls " + std::to_string(i)}}}}}};
}

std::set<std::string> dimensions_of(const HttpResponse& r) {
  std::set<std::string> out;
  const sdk::Json reply = body_json(r);
  for (const auto& o : reply["pipeline"]["observations"])
    if (const sdk::Json* d = sdk::find_member(o, "dimension"); d && d->is_string()) out.insert(d->get<std::string>());
  return out;
}

TEST(HarnessIngest, TheNextEventFollowsAConfigurationChange) {
  App app = create_app(new_store(), HostPolicy{});
  const std::set<std::string> all = dimensions_of(post(app, "/api/v1/ingest/event", tool_use("s", 0)));
  ASSERT_GE(all.size(), 2u) << "the default configuration observes a tool use in several dimensions";
  // An observation's dimension is the name of the observer that made it.
  const std::string first = *all.begin();

  ASSERT_EQ(put_harness(app, {{"type", "observer"}, {"id", first}, {"enabled", false}}).status, 200u);
  std::set<std::string> without = all;
  without.erase(first);
  EXPECT_EQ(dimensions_of(post(app, "/api/v1/ingest/event", tool_use("s", 1))), without);

  const sdk::Json config = body_json(get(app, "/api/v1/harness"));
  for (const auto& name : config["observers"])
    put_harness(app, {{"type", "observer"}, {"id", name}, {"enabled", false}});
  EXPECT_TRUE(dimensions_of(post(app, "/api/v1/ingest/event", tool_use("s", 2))).empty());

  put_harness(app, {{"type", "observer"}, {"id", first}, {"enabled", true}});
  EXPECT_EQ(dimensions_of(post(app, "/api/v1/ingest/event", tool_use("s", 3))), std::set<std::string>{first});
}

TEST(HarnessIngest, ConcurrentChangesAndIngestionLoseNothing) {
  App app = create_app(new_store(), HostPolicy{});
  constexpr int kWriters = 4, kEvents = 150, kTogglers = 3, kToggles = 100;
  auto work = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([&, w] {
        for (int i = 0; i < kEvents; ++i) post(app, "/api/v1/ingest/event", tool_use("s" + std::to_string(w % 2), i));
      });
    for (int t = 0; t < kTogglers; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kToggles; ++i) {
          // Each toggler adds its own names and switches a shared detector off and on.
          put_harness(app, {{"type", "strategy"}, {"id", "extra_" + std::to_string(t) + "_" + std::to_string(i)}});
          put_harness(app, {{"type", "detector"}, {"id", "loop"}, {"enabled", i % 2 == 1}});
          get(app, "/api/v1/harness");
        }
      });
    for (auto& th : threads) th.join();
  });
  ASSERT_EQ(work.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";

  sdk::Json config = body_json(get(app, "/api/v1/harness"));
  EXPECT_EQ(config["strategy_count"], 14 + kTogglers * kToggles);
  EXPECT_EQ(config["detector_count"], 16);  // every toggler ends with "loop" on
  std::uint64_t events = 0;
  app.state.session_store.with_read([&](const SessionMap& m) {
    for (const auto& [id, s] : m) events += s.event_count;
  });
  EXPECT_EQ(events, static_cast<std::uint64_t>(kWriters * kEvents));
}

}  // namespace
}  // namespace zevra::server
