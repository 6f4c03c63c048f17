/*
 * Checks ObservationList, a list of JSON observations, in four ways: ordinary list operations,
 * snapshots that keep the contents they were taken with while the list goes on changing, copies
 * that do not share changes, and health readings the list keeps as entries come and go. The last
 * test compares those kept readings with a full recompute over the entries after each random
 * change.
 */
#include "session/observation_list.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/json.hpp"
#include "routes/ingest/health_dimensions.hpp"

namespace zevra::server {
namespace {

using sdk::Json;

// Copies the entries into a plain vector, used as the reference the list is compared with and to
// rebuild a list by assignment.
std::vector<Json> as_vector(const ObservationList& list) { return std::vector<Json>(list.begin(), list.end()); }

TEST(ObservationList, BehavesAsAList) {
  ObservationList list;
  EXPECT_TRUE(list.empty());
  for (int i = 0; i < 5; ++i) list.push_back(Json{{"n", i}});
  list.pop_front();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front(), (Json{{"n", 1}}));
  EXPECT_EQ(list.back(), (Json{{"n", 4}}));
  EXPECT_EQ(list[2], (Json{{"n", 3}}));
  EXPECT_EQ(Json(list), Json::array({Json{{"n", 1}}, Json{{"n", 2}}, Json{{"n", 3}}, Json{{"n", 4}}}));
}

TEST(ObservationList, SnapshotKeepsTheListAsItWasWhenTaken) {
  ObservationList list{Json{{"n", 0}}, Json{{"n", 1}}};
  const ObservationList::Snapshot snap = list.snapshot();
  const std::vector<Json> taken(snap->begin(), snap->end());

  list.push_back(Json{{"n", 2}});
  list.pop_front();
  list.resize(5);
  EXPECT_EQ(*snap, taken);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], (Json{{"n", 1}}));

  // Assignments and clearing leave the snapshot alone too.
  const ObservationList::Snapshot second = list.snapshot();
  const std::vector<Json> second_taken = as_vector(list);
  list = {Json(1)};
  list.clear();
  EXPECT_EQ(*second, second_taken);
  EXPECT_EQ(*snap, taken);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.snapshot()->empty());
}

TEST(ObservationList, ChangesWithoutSnapshotKeepOneBuffer) {
  ObservationList list;
  list.push_back(Json(1));
  const Json* before = list.data();
  {
    const ObservationList::Snapshot snap = list.snapshot();
    // While only the list and this one snapshot exist, the snapshot points at the list's own
    // buffer rather than a copy.
    EXPECT_EQ(snap->data(), before);  // shared, not copied
  }
  list.push_back(Json(2));
  list.pop_front();
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], Json(2));
}

TEST(ObservationList, CopiesAreIndependent) {
  ObservationList a{Json{{"dimension", "cost"}, {"cost_per_turn", 0.5}}};
  ObservationList b = a;
  b.push_back(Json{{"dimension", "cost"}, {"cost_per_turn", 3}});
  EXPECT_EQ(a.size(), 1u);
  // Each copy keeps its own latest cost reading: a's stays at the 0.75 from its 0.5-per-turn entry
  // after b adds a 3-per-turn entry that scores 0.0.
  EXPECT_EQ(a.latest_health(HealthSlot::Cost), 0.75);
  EXPECT_EQ(b.latest_health(HealthSlot::Cost), 0.0);
}

// The readings the list keeps give the same scores, bit for bit, as a walk
// over its entries, whatever the appends and removals.
TEST(ObservationList, KeptHealthEqualsAWalk) {
  // The fixed seed makes every run draw the same observations, so a failing step repeats.
  std::mt19937 rng(7);
  const char* dims[] = {"token", "latency", "cost", "orchestration", "security", "context_quality", "orch", "other"};
  const char* keys[] = {"cache_hit_rate", "avg_ms", "cost_per_turn", "multi_agent_score", "issues_found",
                        "context_ratio"};
  auto random_observation = [&]() {
    Json o = Json::object();
    // d == 8 leaves the dimension out. The value is a double, a small unsigned, a zero-or-negative
    // integer, the string "0.5", or absent, so each number kind and a non-number are covered.
    const int d = static_cast<int>(rng() % 9);
    if (d < 8) o["dimension"] = dims[d];
    switch (rng() % 5) {
      case 0: o[keys[rng() % 6]] = std::uniform_real_distribution<double>(-1.0, 6000.0)(rng); break;
      case 1: o[keys[rng() % 6]] = static_cast<std::uint64_t>(rng() % 4); break;
      case 2: o[keys[rng() % 6]] = -static_cast<std::int64_t>(rng() % 3); break;
      case 3: o[keys[rng() % 6]] = "0.5"; break;
      default: break;
    }
    return o;
  };
  // Limits 1, 3 and 200 trim from the front at different rates; every 97th step rebuilds the list
  // from a vector so readings are also checked after assignment.
  for (std::size_t limit : {1u, 3u, 200u}) {
    ObservationList list;
    for (int step = 0; step < 2000; ++step) {
      list.push_back(random_observation());
      if (list.size() > limit) list.pop_front();
      if (step % 97 == 0) list = as_vector(list);
      const sdk::HealthDimensions kept = ingest::session_health_dimensions(list);
      const sdk::HealthDimensions walked = ingest::compute_health_dimensions(as_vector(list));
      // Stops at the first step whose kept readings differ from the walk, reporting the limit and
      // step.
      ASSERT_EQ(kept, walked) << "limit " << limit << " step " << step;
      ASSERT_EQ(ingest::overall_health(kept), ingest::overall_health(walked));
    }
  }
}

}  // namespace
}  // namespace zevra::server
