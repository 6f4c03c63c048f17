#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "watcher_test_support.hpp"
#include "zevra/observers/builtin.hpp"

namespace zevra::observers {
namespace {

using namespace testing;

TEST(MakeObserver, BuildsEveryShortNameWithItsDimension) {
  struct Case {
    std::string_view name, dimension;
  };
  const std::vector<Case> cases = {
      {"token", "token_efficiency"}, {"latency", "latency"},       {"cost", "cost"},
      {"accuracy", "accuracy"},      {"security", "security"},     {"reliability", "reliability"},
      {"context_quality", "context_quality"}, {"orch", "orchestration"}, {"comm", "communication"},
      {"compliance", "compliance"},  {"memory", "memory"},         {"diversity", "diversity"},
  };
  for (const auto& c : cases) {
    auto w = make_observer(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->name(), c.name);
    EXPECT_EQ(w->dimension(), c.dimension);
  }
}

TEST(MakeObserver, UnknownOrNearMissNamesGiveNothing) {
  for (std::string_view name : {"", "communication", "token_efficiency", "orchestration", "Token", "token ", "loop"}) {
    EXPECT_EQ(make_observer(name), nullptr) << "'" << name << "'";
  }
}

TEST(MakeObserver, EachCallBuildsAFreshWatcher) {
  auto first = make_observer("comm");
  auto second = make_observer("comm");
  ASSERT_NE(first, second);
  first->observe(sent("a"));
  EXPECT_EQ(observe_text(*second, started()), R"({"dimension":"comm","participants":0,"total_messages":0})");
}

TEST(MakeObserver, FreshWatchersStartInTheirInitialState) {
  // First answer of a fresh watcher to a Started event (nothing for watchers
  // that do not answer it).
  struct Case {
    std::string_view name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"orch", R"({"active_agents":1,"dimension":"orch","total_forks":0})"},
      {"reliability", R"({"dimension":"reliability","error_rate":0.0,"total_ops":0})"},
      {"compliance", R"({"dimension":"compliance","pii_exposures":0})"},
      {"memory", R"({"dimension":"memory","growth_rate_kb_hr":0.0,"hit_rate":0.0,"hits":0,"retrievals":0,"stored":0})"},
      {"token", "none"},
      {"cost", "none"},
      {"latency", "none"},
      {"security", "none"},
      {"accuracy", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(observe_text(*make_observer(c.name), started()), c.answer) << c.name;
  EXPECT_EQ(observe_text(*make_observer("cost"), tokens(1'000'000, 0)),
            R"({"cost_per_turn":3.0,"dimension":"cost","model":"m","total_cost":3.0,"turn_cost":3.0})");
}

// Two threads observing through one watcher lose no update.
TEST(WatcherConcurrency, TwoThreadsLoseNoCount) {
  constexpr int kPerThread = 20000;
  struct Case {
    std::string_view name;
    AgentEvent event;
    std::string key;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"comm", sent("a"), "total_messages", 2 * kPerThread},
      {"reliability", tool_end("ok"), "total_ops", 2 * kPerThread},
      {"orch", forked(), "total_forks", 2 * kPerThread},
      {"memory", thinking_start(), "retrievals", 2 * kPerThread},
      {"latency", tool_end("ok", false, 5), "count", 2 * kPerThread},
      {"context_quality", tool_start("Read", {{"file_path", "a"}}), "unique_files", 1},
  };
  for (const auto& c : cases) {
    auto w = make_observer(c.name);
    auto run = [&] {
      for (int i = 0; i < kPerThread; ++i) w->observe(c.event);
    };
    std::thread t1(run), t2(run);
    t1.join();
    t2.join();
    auto o = w->observe(started());
    if (c.name == "latency") o = w->observe(tool_end("ok", false, 5));
    ASSERT_TRUE(o.has_value()) << c.name;
    const std::uint64_t extra = c.name == "latency" ? 1 : 0;
    EXPECT_EQ((*o)[c.key].get<std::uint64_t>(), c.expected + extra) << c.name;
  }
}

TEST(WatcherConcurrency, CostTotalsAreNotLost) {
  auto w = make_observer("cost");
  constexpr int kPerThread = 10000;
  auto run = [&] {
    for (int i = 0; i < kPerThread; ++i) w->observe(tokens(1'000'000, 0));  // 3.0 each: exact in binary
  };
  std::thread t1(run), t2(run);
  t1.join();
  t2.join();
  auto o = w->observe(tokens(0, 0));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ((*o)["total_cost"].get<double>(), 3.0 * 2 * kPerThread);
}

TEST(WatcherConcurrency, RedundantReadsCountedOnceEach) {
  auto w = make_observer("context_quality");
  constexpr int kPerThread = 5000;
  auto run = [&] {
    for (int i = 0; i < kPerThread; ++i) w->observe(tool_start("Read", {{"file_path", std::to_string(i)}}));
  };
  std::thread t1(run), t2(run);
  t1.join();
  t2.join();
  // Every path was read twice: exactly one of the two reads is redundant.
  auto o = w->observe(started());
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ((*o)["unique_files"].get<std::uint64_t>(), static_cast<std::uint64_t>(kPerThread));
  EXPECT_EQ((*o)["redundancy_ratio"].get<double>(), 0.5);
}

}  // namespace
}  // namespace zevra::observers
