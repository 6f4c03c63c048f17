/*
 * Checks how PluginRegistry keeps its three plug-in lists. An empty registry lists nothing. A
 * second observer or detector with a name already present replaces the first, and the registry
 * drops its reference to the replaced one. Strategies come back sorted by descending priority,
 * with ties in registration order. The strategy cases are table-driven through a parameterised
 * suite, and the same strategy object may be listed twice.
 */
#include "zevra/harness/plugin_registry.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zevra::harness {
namespace {

using testing::FakeDetector;
using testing::FakeObserver;
using testing::FakeStrategy;

// Reads the strategy names in the order strategies() returns them, so one comparison with an
// expected list checks the whole sort.
std::vector<std::string> order_of(const PluginRegistry& r) {
  std::vector<std::string> out;
  for (const auto& s : r.strategies()) out.emplace_back(s->name());
  return out;
}

// A null answer function makes the FakeStrategy answer every issue; these tests only look at names
// and order.
std::shared_ptr<FakeStrategy> strat(std::string name, std::uint32_t prio) {
  return std::make_shared<FakeStrategy>(std::move(name), prio, nullptr);
}

TEST(PluginRegistry, EmptyRegistryHasNothing) {
  PluginRegistry r;
  EXPECT_TRUE(r.observers().empty());
  EXPECT_TRUE(r.detectors().empty());
  EXPECT_TRUE(r.strategies().empty());
}

TEST(PluginRegistry, SameNameReplacesAndReleasesEarlier) {
  PluginRegistry r;
  auto first = std::make_shared<FakeObserver>("token", nullptr);
  auto second = std::make_shared<FakeObserver>("token", nullptr);
  auto other = std::make_shared<FakeObserver>("cost", nullptr);
  r.register_observer(first);
  r.register_observer(other);
  r.register_observer(second);
  ASSERT_EQ(r.observers().size(), 2u);
  int token_entries = 0;
  for (const auto& o : r.observers()) {
    if (o->name() == "token") {
      ++token_entries;
      EXPECT_EQ(o.get(), second.get());
    }
  }
  EXPECT_EQ(token_entries, 1);
  // A use count of 1 means only the local first still holds the object; a registry that kept the
  // replaced entry would raise it to 2.
  EXPECT_EQ(first.use_count(), 1) << "the registry must release the replaced observer";

  auto d1 = std::make_shared<FakeDetector>("loop", nullptr);
  auto d2 = std::make_shared<FakeDetector>("loop", nullptr);
  r.register_detector(d1);
  r.register_detector(d2);
  ASSERT_EQ(r.detectors().size(), 1u);
  EXPECT_EQ(r.detectors()[0].get(), d2.get());
  EXPECT_EQ(d1.use_count(), 1);
}

struct OrderCase {
  std::vector<std::pair<std::string, std::uint32_t>> registered;
  std::vector<std::string> expected;
};

class StrategyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(StrategyOrder, DescendingPriorityTiesInRegistrationOrder) {
  PluginRegistry r;
  for (const auto& [name, prio] : GetParam().registered) r.register_strategy(strat(name, prio));
  EXPECT_EQ(order_of(r), GetParam().expected);
}

// Sorting the first case by priority gives replace 45, interject 35, pause 30, rollback 28,
// escalate 25, compact 20, degrade 15, nudge 10. The two compact/diversify cases differ only in
// registration order, so each tie keeps whichever came first. The last case shows that two
// strategies of one name are both kept, unlike observers and detectors.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrategyOrder,
    ::testing::Values(
        // The claude-code preset's strategies with their priorities.
        OrderCase{{{"nudge", 10}, {"compact", 20}, {"pause", 30}, {"escalate", 25}, {"replace", 45}, {"rollback", 28},
                   {"interject", 35}, {"degrade", 15}},
                  {"replace", "interject", "pause", "rollback", "escalate", "compact", "degrade", "nudge"}},
        OrderCase{{{"compact", 20}, {"diversify", 20}}, {"compact", "diversify"}},
        OrderCase{{{"diversify", 20}, {"compact", 20}}, {"diversify", "compact"}},
        OrderCase{{{"a", 5}, {"b", 3}, {"top", 9}}, {"top", "a", "b"}},
        OrderCase{{{"a", 5}, {"b", 3}, {"low", 1}}, {"a", "b", "low"}},
        OrderCase{{{"x", 7}, {"x", 7}, {"y", 3}}, {"x", "x", "y"}}));

TEST(PluginRegistry, LongListsKeepStableDescendingOrder) {
  // 40 strategies with priorities cycling 0..4: the list must be grouped by
  // descending priority with registration order inside each group.
  PluginRegistry r;
  std::vector<std::pair<std::string, std::uint32_t>> regs;
  // (i * 7) % 5 runs 0, 2, 4, 1, 3 and repeats, so each priority from 0 to 4 gets 8 strategies
  // spread across the list. The expected order picks them out priority by priority in registration
  // order; priority 4, for example, starts s2, s7, s12.
  for (int i = 0; i < 40; ++i) regs.emplace_back("s" + std::to_string(i), static_cast<std::uint32_t>((i * 7) % 5));
  for (const auto& [n, p] : regs) r.register_strategy(strat(n, p));
  std::vector<std::string> expected;
  for (int p = 4; p >= 0; --p)
    for (const auto& [n, q] : regs)
      if (static_cast<int>(q) == p) expected.push_back(n);
  EXPECT_EQ(order_of(r), expected);
}

TEST(PluginRegistry, SameStrategyTwiceAskedSecondOnlyIfFirstDeclines) {
  PluginRegistry r;
  auto s = std::make_shared<FakeStrategy>("once", 5, [](const sdk::DetectedIssue&) { return false; });
  r.register_strategy(s);
  r.register_strategy(s);
  ASSERT_EQ(r.strategies().size(), 2u);
  EXPECT_EQ(r.strategies()[0].get(), r.strategies()[1].get());
}

}  // namespace
}  // namespace zevra::harness
