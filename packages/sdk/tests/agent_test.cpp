/*
 * Tests MockAgent by running its run coroutine on a single-threaded io_context with bounded event
 * and intervention channels, then checking the outcome and the events it sent. The play helper
 * does the common setup and drains events only after the run, so the room must hold the whole
 * script unless a test wants the agent to block. A full script is one Started, four events per
 * turn (ThinkingStart, ToolCallStart, ToolCallEnd, ThinkingEnd) and one Completed, which makes 4 ×
 * turns + 2 events. Several tests also check that the agent has dropped its intervention receiver
 * by the end.
 */
#include "zevra/sdk/agent.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/intervention.hpp"

namespace zevra::sdk {
namespace {

// The outcome of a run, every event drained afterwards, and whether the intervention channel
// reported Closed.
struct Played {
  AgentRunResult result;
  std::vector<AgentEvent> events;
  bool intervention_receiver_gone;
};

// Plays the agent with channels of the given room, reading every event after
// the run (the mock agent never needs to wait when the room suffices).
Played play(MockAgent& agent, std::string task, std::size_t room = 1024, bool close_receiver_first = false) {
  boost::asio::io_context ctx;
  auto [etx, erx] = make_channel<AgentEvent>(room);
  auto [itx, irx] = make_channel<Intervention>(64);
  // Drops the receiving end before the run starts, so every send meets a closed channel. The test
  // using this expects the run to complete anyway.
  if (close_receiver_first) erx.release();
  std::optional<AgentRunResult> out;
  // The coroutine gets everything as parameters, which its frame keeps alive. The result goes back
  // through a pointer to out, which outlives ctx.run().
  auto run = [](MockAgent& a, std::string t, Sender<AgentEvent> tx, Receiver<Intervention> rx,
                std::optional<AgentRunResult>* o) -> boost::asio::awaitable<void> {
    auto op = a.run(t, std::move(tx), std::move(rx));
    o->emplace(co_await std::move(op));
  };
  boost::asio::co_spawn(ctx, run(agent, task, std::move(etx), std::move(irx), &out), boost::asio::detached);
  // Returns once the spawned coroutine finishes, because it is the only work on ctx.
  ctx.run();
  std::vector<AgentEvent> events;
  while (auto e = erx.try_recv().value) events.push_back(std::move(*e));
  // A Closed result shows the agent has destroyed the intervention receiver it was handed.
  bool gone = itx.try_send(Intervention::Resume{}) == TrySendError::Closed;
  // Dereferencing out assumes the run finished. Every caller gives enough room, or a released
  // receiver, for that to happen.
  return {std::move(*out), std::move(events), gone};
}

TEST(MockAgent, ScriptForFourTurns) {
  MockAgent agent("py-agent", 4, true, 0);
  auto p = play(agent, "t");
  ASSERT_TRUE(p.result.ok());
  EXPECT_EQ(p.result.value(), (AgentOutcome{"Completed 4 mock turns for: t", std::string("mock_output: 4 turns"), true}));
  // 18 = 1 Started + 4 turns × 4 + 1 Completed.
  ASSERT_EQ(p.events.size(), 18u);
  ASSERT_TRUE(p.events[0].is<AgentEvent::Started>());
  EXPECT_EQ(p.events[0].get_if<AgentEvent::Started>()->task, "t");
  for (int i = 0; i < 4; ++i) {
    // Turn i occupies indices 1 + 4i through 4 + 4i. For turn 0 that is indices 1..4.
    const auto& ts = p.events[1 + 4 * i];
    const auto* start = p.events[2 + 4 * i].get_if<AgentEvent::ToolCallStart>();
    const auto* end = p.events[3 + 4 * i].get_if<AgentEvent::ToolCallEnd>();
    EXPECT_TRUE(ts.is<AgentEvent::ThinkingStart>());
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->tool, "mock_search");
    EXPECT_EQ(start->args, (Json{{"query", "turn_" + std::to_string(i)}}));
    EXPECT_EQ(end->tool, "mock_search");
    EXPECT_EQ(end->result, (ToolResult{"result_turn_" + std::to_string(i), false, 50, 100}));
    EXPECT_TRUE(p.events[4 + 4 * i].is<AgentEvent::ThinkingEnd>());
  }
  const auto* done = p.events[17].get_if<AgentEvent::Completed>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->summary, "Mock agent completed task: t");
  // Timestamps must never decrease along the script.
  for (std::size_t i = 1; i < p.events.size(); ++i) EXPECT_LE(p.events[i - 1].timestamp(), p.events[i].timestamp());
  EXPECT_TRUE(p.intervention_receiver_gone);
}

TEST(MockAgent, ZeroTurnsEmptyTaskAndFailureFlag) {
  struct Case {
    std::uint32_t turns;
    std::string task;
    bool success;
    std::string summary, output, completed;
  };
  const Case cases[] = {
      {0, "task", true, "Completed 0 mock turns for: task", "mock_output: 0 turns", "Mock agent completed task: task"},
      {4, "", true, "Completed 4 mock turns for: ", "mock_output: 4 turns", "Mock agent completed task: "},
      {2, "x", false, "Completed 2 mock turns for: x", "mock_output: 2 turns", "Mock agent completed task: x"},
  };
  for (const auto& c : cases) {
    MockAgent agent("m", c.turns, c.success, 3);
    // agent_type reports the fourth constructor argument and id the first.
    EXPECT_EQ(agent.agent_type(), 3);
    EXPECT_EQ(agent.id(), "m");
    auto p = play(agent, c.task);
    ASSERT_TRUE(p.result.ok());
    EXPECT_EQ(p.result.value(), (AgentOutcome{c.summary, c.output, c.success}));
    // Matches 4 × turns + 2: with 0 turns only Started and Completed go out.
    ASSERT_EQ(p.events.size(), 4 * c.turns + 2);
    EXPECT_EQ(p.events.back().get_if<AgentEvent::Completed>()->summary, c.completed);
    for (const auto& e : p.events) {
      // Every event carries the agent's id in its serialized agent_id.
      EXPECT_EQ(e.serialize().value()["agent_id"], "m");
    }
  }
}

TEST(MockAgent, ClosedEventReceiverStillCompletes) {
  MockAgent agent("m", 3, true, 0);
  auto p = play(agent, "t", 1024, /*close_receiver_first=*/true);
  ASSERT_TRUE(p.result.ok());
  EXPECT_EQ(p.result.value().summary, "Completed 3 mock turns for: t");
  EXPECT_TRUE(p.events.empty());
}

// The receiver goes away while the agent waits for room: the waiting send
// fails, the rest of the script is dropped, and the outcome is unchanged.
TEST(MockAgent, EventReceiverReleasedMidRunStillCompletes) {
  // Room 1 blocks on the second event and room 5 blocks mid-script. Both stay under the 14 events
  // of a three-turn script.
  for (std::size_t room : {1u, 5u}) {
    boost::asio::io_context ctx;
    auto [etx, erx] = make_channel<AgentEvent>(room);
    auto [itx, irx] = make_channel<Intervention>(64);
    MockAgent agent("m", 3, false, 0);
    std::optional<AgentRunResult> out;
    auto run = [](MockAgent& a, Sender<AgentEvent> tx, Receiver<Intervention> rx,
                  std::optional<AgentRunResult>* o) -> boost::asio::awaitable<void> {
      auto op = a.run("t", std::move(tx), std::move(rx));
      o->emplace(co_await std::move(op));
    };
    boost::asio::co_spawn(ctx, run(agent, std::move(etx), std::move(irx), &out), boost::asio::detached);
    // poll runs only ready handlers, so the agent fills the channel and then suspends on its next
    // send.
    ctx.poll();
    ASSERT_FALSE(out) << "the script waits while the channel is full";
    EXPECT_EQ(erx.size(), room);
    erx.release();
    // The context must be restarted after poll ran out of work before it can run again.
    ctx.restart();
    ctx.run();
    ASSERT_TRUE(out && out->ok()) << room;
    // Dropping the rest of the script leaves the outcome unchanged, including the false success
    // flag.
    EXPECT_EQ(out->value(), (AgentOutcome{"Completed 3 mock turns for: t", std::string("mock_output: 3 turns"), false}));
    EXPECT_EQ(itx.try_send(Intervention::Resume{}), TrySendError::Closed);
  }
}

TEST(MockAgent, StopEndsTheScriptBeforeTheNextTurn) {
  // Requested before the run: only Started goes out, and the run fails.
  // Never requested, or no token given: the full script as usual.
  struct Case {
    bool give_token;
    bool request;
    std::size_t events;
    bool ok;
  };
  // Three turns make 14 events = 4 × 3 + 2. A stop requested before the run leaves only Started
  // and makes the run fail.
  for (const Case c : {Case{true, true, 1, false}, Case{true, false, 14, true}, Case{false, false, 14, true}}) {
    std::stop_source stop;
    MockAgent agent("m", 3, true, 0);
    if (c.give_token) agent.stop_on(stop.get_token());
    if (c.request) stop.request_stop();
    auto p = play(agent, "t");
    EXPECT_EQ(p.events.size(), c.events);
    EXPECT_TRUE(p.events.at(0).is<AgentEvent::Started>());
    EXPECT_TRUE(p.intervention_receiver_gone);
    ASSERT_EQ(p.result.ok(), c.ok);
    if (!c.ok) {
      // The exact message a stopped run reports.
      EXPECT_EQ(p.result.error().message(), "Internal error: run stopped");
    }
  }
}

}  // namespace
}  // namespace zevra::sdk
