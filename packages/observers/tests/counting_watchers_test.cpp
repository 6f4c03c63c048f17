#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "watcher_test_support.hpp"
#include "zevra/observers/cost_watcher.hpp"
#include "zevra/observers/latency_watcher.hpp"
#include "zevra/observers/memory_watcher.hpp"
#include "zevra/observers/orch_watcher.hpp"
#include "zevra/observers/reliability_watcher.hpp"
#include "zevra/observers/token_watcher.hpp"

namespace zevra::observers {
namespace {

using namespace testing;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(TokenWatcher, AnswersTokenUsageWithPerEventTotalAndRunningRates) {
  TokenWatcher w;
  EXPECT_EQ(observe_text(w, tokens(100, 50)),
            R"({"cache_hit_rate":0.0,"dedup_rate":0.0,"dimension":"token","total_tokens":150,"waste_tokens":0})");
  EXPECT_EQ(observe_text(w, tokens(100, 50, 10)),
            R"({"cache_hit_rate":0.5,"dedup_rate":0.0,"dimension":"token","total_tokens":160,"waste_tokens":0})");
  // cache_write enters the event's total, but only cache_read counts as a hit.
  EXPECT_EQ(observe_text(w, tokens(1, 2, 0, 4)),
            R"({"cache_hit_rate":0.3333333333333333,"dedup_rate":0.0,"dimension":"token","total_tokens":7,"waste_tokens":0})");
  EXPECT_DOUBLE_EQ(w.cache_hit_rate(), 1.0 / 3.0);
  EXPECT_EQ(w.waste_tokens(), 0u);
}

TEST(TokenWatcher, DedupRateFollowsStartsAndCachedCalls) {
  struct Case {
    int starts, cached;
    double dedup;
  };
  const std::vector<Case> cases = {{0, 0, 0.0}, {0, 3, 0.0}, {2, 1, 0.5}, {1, 3, 3.0}, {4, 4, 1.0}};
  for (const auto& c : cases) {
    TokenWatcher w;
    for (int i = 0; i < c.starts; ++i) EXPECT_FALSE(w.observe(tool_start("t")).has_value());
    for (int i = 0; i < c.cached; ++i) EXPECT_FALSE(w.observe(tool_cached()).has_value());
    auto o = w.observe(tokens(1, 1));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ((*o)["dedup_rate"].get<double>(), c.dedup) << c.starts << " starts, " << c.cached << " cached";
    EXPECT_TRUE((*o)["dedup_rate"].is_number_float());
  }
}

TEST(TokenWatcher, TotalOfOneEventSaturates) {
  TokenWatcher w;
  auto o = w.observe(tokens(kMax, 1, 1, 1));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ((*o)["total_tokens"].get<std::uint64_t>(), kMax);
  EXPECT_TRUE((*o)["total_tokens"].is_number_unsigned());
}

TEST(CostWatcher, PricesInputAndOutputOnly) {
  struct Case {
    std::uint64_t input, output, cache_read, cache_write;
    double cost;
  };
  const std::vector<Case> cases = {
      {1'000'000, 0, 0, 0, 3.0},
      {0, 1'000'000, 0, 0, 15.0},
      {0, 0, 1'000'000, 1'000'000, 0.0},
      {1000, 2000, 0, 0, (1000 * 3.0 + 2000 * 15.0) / 1'000'000},
      // Both products are summed before the one division: dividing each
      // product first, or pricing per token, changes the last digit here.
      {10, 10, 0, 0, 0.00018},
      {123, 456, 0, 0, 0.007209},
  };
  for (const auto& c : cases) {
    CostWatcher w;
    auto o = w.observe(tokens(c.input, c.output, c.cache_read, c.cache_write, "claude-x"));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ((*o)["turn_cost"].get<double>(), c.cost);
    EXPECT_EQ((*o)["cost_per_turn"].get<double>(), c.cost);
    EXPECT_EQ((*o)["total_cost"].get<double>(), c.cost);
    EXPECT_TRUE((*o)["turn_cost"].is_number_float());
    EXPECT_EQ((*o)["model"], "claude-x");
    EXPECT_EQ((*o)["dimension"], "cost");
  }
}

TEST(CostWatcher, TotalIncludesTheCurrentTurn) {
  CostWatcher w;
  EXPECT_EQ(observe_text(w, tokens(1'000'000, 0)),
            R"({"cost_per_turn":3.0,"dimension":"cost","model":"m","total_cost":3.0,"turn_cost":3.0})");
  EXPECT_EQ(observe_text(w, tokens(0, 1'000'000)),
            R"({"cost_per_turn":15.0,"dimension":"cost","model":"m","total_cost":18.0,"turn_cost":15.0})");
  EXPECT_EQ(observe_text(w, started()), "none");
}

TEST(LatencyWatcher, PercentilesOverSortedSamples) {
  LatencyWatcher w;
  EXPECT_EQ(observe_text(w, tool_end("", false, 100)), R"({"count":1,"dimension":"latency","p50_ms":100.0,"p95_ms":100.0})");
  EXPECT_EQ(observe_text(w, tool_end("", false, 300)), R"({"count":2,"dimension":"latency","p50_ms":300.0,"p95_ms":300.0})");
  EXPECT_EQ(observe_text(w, tool_end("", false, 200)), R"({"count":3,"dimension":"latency","p50_ms":200.0,"p95_ms":300.0})");
}

TEST(LatencyWatcher, P95IndexIsTruncatedProduct) {
  // Samples 1..n observed in descending order; sample value = index + 1.
  struct Case {
    std::uint64_t n;
    double p50, p95;
  };
  const std::vector<Case> cases = {{10, 6, 10}, {19, 10, 19}, {20, 11, 20}, {21, 11, 20}, {40, 21, 39}};
  for (const auto& c : cases) {
    LatencyWatcher w;
    std::optional<sdk::Json> o;
    for (std::uint64_t v = c.n; v >= 1; --v) o = w.observe(tool_end("", false, v));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ((*o)["p50_ms"].get<double>(), c.p50) << c.n;
    EXPECT_EQ((*o)["p95_ms"].get<double>(), c.p95) << c.n;
    EXPECT_EQ((*o)["count"].get<std::uint64_t>(), c.n);
  }
}

TEST(ReliabilityWatcher, CountsFailuresAndToolOutcomes) {
  ReliabilityWatcher w;
  struct Step {
    AgentEvent event;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {started(), R"({"dimension":"reliability","error_rate":0.0,"total_ops":0})"},
      {failed(), R"({"dimension":"reliability","error_rate":1.0,"total_ops":1})"},
      {tool_end("ok"), R"({"dimension":"reliability","error_rate":0.5,"total_ops":2})"},
      {tool_end("x", true), R"({"dimension":"reliability","error_rate":0.6666666666666666,"total_ops":3})"},
      {tool_start("t"), R"({"dimension":"reliability","error_rate":0.6666666666666666,"total_ops":3})"},
      {completed(), R"({"dimension":"reliability","error_rate":0.6666666666666666,"total_ops":3})"},
  };
  for (const auto& s : steps) EXPECT_EQ(observe_text(w, s.event), s.answer) << s.event.type_name();
}

TEST(OrchWatcher, ActiveAgentsNeverDropBelowZero) {
  OrchWatcher w;
  struct Step {
    AgentEvent event;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {started(), R"({"active_agents":1,"dimension":"orch","total_forks":0})"},
      {completed(), R"({"active_agents":0,"dimension":"orch","total_forks":0})"},
      {completed(), R"({"active_agents":0,"dimension":"orch","total_forks":0})"},
      {forked(), R"({"active_agents":1,"dimension":"orch","total_forks":1})"},
      {forked(), R"({"active_agents":2,"dimension":"orch","total_forks":2})"},
      {failed(), R"({"active_agents":1,"dimension":"orch","total_forks":2})"},
      {thinking_start(), R"({"active_agents":1,"dimension":"orch","total_forks":2})"},
  };
  for (const auto& s : steps) EXPECT_EQ(observe_text(w, s.event), s.answer) << s.event.type_name();
}

TEST(MemoryWatcher, MockTurnKeepsHitRateAtHalf) {
  MemoryWatcher w;
  const std::vector<AgentEvent> turn = {thinking_start(), tool_start("mock_search"), tool_end("found"), thinking_end()};
  for (int round = 1; round <= 3; ++round) {
    std::optional<sdk::Json> o;
    for (const auto& e : turn) o = w.observe(e);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ((*o)["hit_rate"].get<double>(), 0.5);
    EXPECT_EQ((*o)["retrievals"].get<std::uint64_t>(), 2u * round);
    EXPECT_EQ((*o)["hits"].get<std::uint64_t>(), 1u * round);
  }
  EXPECT_EQ(observe_text(w, output("x")),
            R"({"dimension":"memory","growth_rate_kb_hr":4.0,"hit_rate":0.5,"hits":3,"retrievals":6,"stored":1})");
  EXPECT_EQ(observe_text(w, output("y")),
            R"({"dimension":"memory","growth_rate_kb_hr":8.0,"hit_rate":0.5,"hits":3,"retrievals":6,"stored":2})");
}

TEST(MemoryWatcher, FailedToolCallIsNoHitAndHitRateMayExceedOne) {
  MemoryWatcher w;
  EXPECT_EQ(observe_text(w, tool_end("x", true)),
            R"({"dimension":"memory","growth_rate_kb_hr":0.0,"hit_rate":0.0,"hits":0,"retrievals":0,"stored":0})");
  w.observe(tool_end("ok"));
  w.observe(tool_end("ok"));
  EXPECT_EQ(observe_text(w, thinking_start()),
            R"({"dimension":"memory","growth_rate_kb_hr":0.0,"hit_rate":2.0,"hits":2,"retrievals":1,"stored":0})");
}

// Which event kinds each counting watcher answers.
TEST(CountingWatchers, AnswerOnlyTheirEventKinds) {
  struct Case {
    std::shared_ptr<sdk::Observer> watcher;
    std::vector<std::string_view> answered;  // empty: answers every kind
  };
  const std::vector<Case> cases = {
      {std::make_shared<TokenWatcher>(), {"token_usage"}},
      {std::make_shared<CostWatcher>(), {"token_usage"}},
      {std::make_shared<LatencyWatcher>(), {"tool_call_end"}},
      {std::make_shared<ReliabilityWatcher>(), {}},
      {std::make_shared<OrchWatcher>(), {}},
      {std::make_shared<MemoryWatcher>(), {}},
  };
  for (const auto& c : cases) {
    for (const auto& e : one_of_each_kind()) {
      const bool expected = c.answered.empty() ||
                            std::find(c.answered.begin(), c.answered.end(), e.type_name()) != c.answered.end();
      auto o = c.watcher->observe(e);
      EXPECT_EQ(o.has_value(), expected) << c.watcher->name() << " on " << e.type_name();
      if (o) {
        EXPECT_EQ((*o)["dimension"], std::string(c.watcher->name()));
      }
    }
  }
}

TEST(CountingWatchers, ObservingAHistoryTwiceDoublesCounters) {
  MemoryWatcher memory;
  LatencyWatcher latency;
  TokenWatcher token;
  const std::vector<AgentEvent> history = {thinking_start(), tool_start("t"), tool_end("ok", false, 50),
                                           tokens(10, 5), output("o")};
  std::optional<sdk::Json> m, l, t;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& e : history) {
      if (auto o = memory.observe(e)) m = o;
      if (auto o = latency.observe(e)) l = o;
      if (auto o = token.observe(e)) t = o;
    }
  }
  EXPECT_EQ(text_of(m), R"({"dimension":"memory","growth_rate_kb_hr":8.0,"hit_rate":0.5,"hits":2,"retrievals":4,"stored":2})");
  EXPECT_EQ((*l)["count"].get<std::uint64_t>(), 2u);
  EXPECT_EQ((*t)["total_tokens"].get<std::uint64_t>(), 15u);
}

}  // namespace
}  // namespace zevra::observers
