/*
 * Tests the session record and its shared store beneath the HTTP routes: status texts and their
 * file mapping, a new record's defaults, which members a snapshot leaves behind, the receiverless
 * intervention and pause channels, and the SessionStore handle. Records are built directly and fed
 * with store_event. They reach the map only through with_read/with_write or the read()/write()
 * guards. Copies of a store handle share one map, and erasing a record from it closes that
 * record's event broadcast for existing subscribers. The last test runs three writer threads
 * against one reader to show the locks keep every key matched to its record.
 */
#include "session/store.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/uuid.hpp"
#include "analysis/session_snapshot.hpp"
#include "session/session_state.hpp"
#include "session/session_status.hpp"
#include "session/session_writer.hpp"

namespace zevra::server {
namespace {

using Kind = BroadcastRecv::Kind;

// Every event gets the same agent and fixed timestamp, so two calls with equal text compare equal;
// the snapshot test relies on this to compare whole event vectors.
sdk::AgentEvent event_named(std::string text) {
  return sdk::AgentEvent::OutputDelta{"agent", std::move(text), sdk::Timestamp{1700000000, 0}};
}

TEST(SessionStatus, TextsAndFileMapping) {
  struct Row {
    SessionStatus status;
    std::string_view json, debug;
    SessionStatus reloaded;  // what the file loader makes of the JSON text
  };
  // Only the last row differs from a plain round trip: the loader turns the text cancelled into
  // Pending, the same value it gives for text it does not know.
  const Row rows[] = {
      {SessionStatus::Pending, "pending", "Pending", SessionStatus::Pending},
      {SessionStatus::Running, "running", "Running", SessionStatus::Running},
      {SessionStatus::Paused, "paused", "Paused", SessionStatus::Paused},
      {SessionStatus::Completed, "completed", "Completed", SessionStatus::Completed},
      {SessionStatus::Failed, "failed", "Failed", SessionStatus::Failed},
      {SessionStatus::Cancelled, "cancelled", "Cancelled", SessionStatus::Pending},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    // &r - rows is the row's index, so the rows must stay in declared enum order: Pending is 0 and
    // Cancelled is 5.
    EXPECT_EQ(static_cast<int>(r.status), &r - rows);  // declared order is the byte value
    EXPECT_EQ(status_json_text(r.status), r.json);
    EXPECT_EQ(status_debug_name(r.status), r.debug);
    EXPECT_EQ(status_from_file_text(r.json), r.reloaded);
  }
  // The loader accepts exact lowercase text only: an empty string, other casing, a leading space
  // or an unknown word all fall back to Pending.
  for (std::string_view other : {"", "Running", "RUNNING", "done", " running"}) {
    EXPECT_EQ(status_from_file_text(other), SessionStatus::Pending) << other;
  }
}

TEST(SessionState, NewRecordIsEmptyAndPending) {
  // Reading the clock on both sides of the constructor shows created_at is taken at construction
  // without pinning an exact time.
  const sdk::Timestamp before = sdk::Timestamp::now();
  SessionState s("id-1", "the task", "claude_code", "claude-code");
  const sdk::Timestamp after = sdk::Timestamp::now();

  EXPECT_EQ(s.id, "id-1");
  EXPECT_EQ(s.task, "the task");
  EXPECT_EQ(s.agent_type, "claude_code");
  EXPECT_EQ(s.preset, "claude-code");
  EXPECT_EQ(s.status, SessionStatus::Pending);
  EXPECT_LE(before, s.created_at);
  EXPECT_LE(s.created_at, after);
  EXPECT_FALSE(s.health_score || s.result || s.model_name || s.stop_reason || s.completed_at);
  EXPECT_TRUE(s.events.empty() && s.hook_names.empty() && s.observations.empty() && s.detections.empty() &&
              s.strategy_outcomes.empty() && s.interventions.empty() && s.tool_counts.empty() &&
              s.tool_errors.empty() && s.context_pressure_history.empty() && s.prompt_history.empty() &&
              s.reported_loop_tools.empty() && s.reported_categories.empty());
  for (std::uint64_t c : {s.event_count, s.total_input_tokens, s.total_output_tokens, s.total_cache_read,
                          s.total_cache_write, s.total_tool_duration_ms, s.subagent_count, s.user_prompt_count}) {
    EXPECT_EQ(c, 0u);
  }
  // A new record's broadcast has no subscribers and its pause signal reads false; the channel
  // tests below rely on both having no receiver.
  EXPECT_EQ(s.event_tx.receiver_count(), 0u);
  EXPECT_FALSE(s.pause_signal.get());
}

// What the writer and the built-in checks keep for themselves, member by
// member: any one of them.
template <class T>
concept HoldsAnyBookkeeping = requires(const T& t) { t.reported_loop_tools; } ||
                              requires(const T& t) { t.reported_categories; } ||
                              requires(const T& t) { t.secret_scan_mark; } ||
                              requires(const T& t) { t.event_bytes; } || requires(const T& t) { t.prompt_bytes; };

TEST(SessionState, AReportCopiesTheDataButNotTheBookkeeping) {
  // A report copies a record under the store's read lock: the ledger of file
  // bytes, the secret scan's mark (a whole event) and the reported sets stay
  // behind.
  static_assert(HoldsAnyBookkeeping<SessionState>);
  // Neither report type may carry any bookkeeping member, so a snapshot has nowhere to copy them
  // into.
  static_assert(!HoldsAnyBookkeeping<SessionData>);
  static_assert(!HoldsAnyBookkeeping<SessionSnapshot>);

  SessionState s("id-1", "the task", "claude_code", "claude-code");
  store_event(s, event_named("one"));
  append_prompt(s, "a prompt");
  // Bookkeeping is filled before snapshot_of so there is something the copy could pick up; the
  // data fields checked below do arrive.
  s.secret_scan_mark = s.events.back();
  s.reported_categories = {"loop"};
  const SessionSnapshot snap = snapshot_of(s);
  EXPECT_EQ(snap.id, "id-1");
  EXPECT_EQ(snap.events, std::vector<sdk::AgentEvent>{event_named("one")});
  EXPECT_EQ(snap.prompt_history, std::vector<std::string>{"a prompt"});
}

// With no receiver, try_send returns an error value rather than an empty optional, and 200 offers,
// far past capacity, still report Closed, never Full.
TEST(SessionState, EveryInterventionOfferFailsClosedNeverFull) {
  SessionState s("id", "t", "a", "p");
  // More offers than the channel's capacity: each still fails as closed.
  for (int i = 0; i < 100; ++i) {
    auto pause = s.intervention_tx.try_send(sdk::Intervention::Pause{"WebSocket pause", sdk::Uuid::new_v4()});
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(*pause, sdk::TrySendError::Closed);
    auto resume = s.intervention_tx.try_send(sdk::Intervention::Resume{});
    ASSERT_TRUE(resume.has_value());
    EXPECT_EQ(*resume, sdk::TrySendError::Closed);
  }
  // The pause signal has no receiver either: a change is refused.
  EXPECT_FALSE(s.pause_signal.send(true).ok());
  // The refused send did not change the stored value either.
  EXPECT_FALSE(s.pause_signal.get());
}

TEST(SessionStore, HandlesShareOneMap) {
  SessionStore store = new_store();
  // Copying a handle shares the map rather than duplicating it: a write through the copy shows
  // through the original, while each new_store call makes a separate map.
  SessionStore copy = store;
  EXPECT_TRUE(copy.same_as(store));
  EXPECT_FALSE(new_store().same_as(store));
  copy.with_write([](SessionMap& m) { m.emplace("a", SessionState("a", "t", "k", "p")); });
  EXPECT_EQ(store.read()->size(), 1u);
  // Lookups by string_view, without building a std::string.
  std::string_view key = "a";
  EXPECT_TRUE(store.with_read([&](const SessionMap& m) { return m.find(key) != m.end(); }));
}

TEST(SessionStore, ListingTwiceWithoutChangesGivesTheSameOrder) {
  SessionStore store = new_store();
  {
    auto w = store.write();
    for (int i = 0; i < 200; ++i) {
      std::string id = "session-" + std::to_string(i);
      w->emplace(id, SessionState(id, "t", "k", "p"));
    }
  }
  // Each listing takes a fresh read guard and also checks that every key equals its record's id.
  auto list = [&] {
    std::vector<std::string> ids;
    for (const auto& [k, v] : *store.read()) {
      EXPECT_EQ(k, v.id);
      ids.push_back(k);
    }
    return ids;
  };
  const auto first = list();
  EXPECT_EQ(first.size(), 200u);
  // Only repeatability is asserted; the test fixes no particular order.
  EXPECT_EQ(first, list());
}

TEST(SessionStore, SubscriberSeesOnlyLaterEventsAndEndsWhenTheSessionIsRemoved) {
  SessionStore store = new_store();
  store.with_write([](SessionMap& m) { m.emplace("s", SessionState("s", "t", "k", "p")); });
  auto ingest = [&](std::string text) {
    store.with_write([&](SessionMap& m) {
      SessionState& s = m.at("s");
      store_event(s, event_named(std::move(text)));
    });
  };
  // An event stored before subscribe is not replayed: both receivers first see one, never before.
  ingest("before");
  EventBroadcastReceiver a, b;
  store.with_read([&](const SessionMap& m) {
    a = m.find("s")->second.event_tx.subscribe();
    b = m.find("s")->second.event_tx.subscribe();
  });
  ingest("one");
  ingest("two");
  for (EventBroadcastReceiver* rx : {&a, &b}) {
    auto r = rx->try_recv();
    ASSERT_EQ(r.kind, Kind::Event);
    EXPECT_EQ(r.event->get_if<sdk::AgentEvent::OutputDelta>()->text, "one");
  }
  // Erasing the record from the map is what closes the feed; no separate shutdown call is made.
  store.with_write([](SessionMap& m) { m.erase("s"); });
  // What was queued still arrives, then the feed is closed.
  for (EventBroadcastReceiver* rx : {&a, &b}) {
    auto r = rx->try_recv();
    ASSERT_EQ(r.kind, Kind::Event);
    EXPECT_EQ(r.event->get_if<sdk::AgentEvent::OutputDelta>()->text, "two");
    EXPECT_EQ(rx->try_recv().kind, Kind::Closed);
  }
}

TEST(SessionStore, ConcurrentWritersAndReadersKeepTheMapConsistent) {
  SessionStore store = new_store();
  // Ids join writer and index, so 3 x 300 = 900 distinct keys and no emplace collides.
  constexpr int kWriters = 3, kPerWriter = 300;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        std::string id = std::to_string(w) + ":" + std::to_string(i);
        store.with_write([&](SessionMap& m) { m.emplace(id, SessionState(id, "t", "k", "p")); });
        // Insert and increment are separate write sections, so a reader may see a record whose
        // count is still 0; only the final state is checked for counts.
        store.with_write([&](SessionMap& m) { m.at(id).event_count += 1; });
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      store.with_read([](const SessionMap& m) {
        // Under each read lock the reader checks every key against its record's id, so a record
        // seen mid-write would fail here.
        for (const auto& [k, v] : m) ASSERT_EQ(k, v.id);
      });
    }
  });
  for (auto& t : threads) t.join();
  const auto r = store.read();
  // After joining, 900 entries each with event_count exactly 1 show no insert or increment was
  // lost or doubled.
  EXPECT_EQ(r->size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_TRUE(std::all_of(r->begin(), r->end(), [](const auto& kv) { return kv.second.event_count == 1; }));
}

}  // namespace
}  // namespace zevra::server
