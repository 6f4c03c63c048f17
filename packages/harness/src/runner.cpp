#include "zevra/harness/runner.hpp"

#include <deque>
#include <memory>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zevra/harness/factory.hpp"
#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/time.hpp"
#include "zevra/sdk/uuid.hpp"

namespace zevra::harness {
namespace {

using boost::asio::awaitable;
using sdk::AgentEvent;

// Awaits the agent's run. Once it has ended, the event channel is closed for
// sending, so the backlog collector below finishes even if the agent kept a
// sender somewhere.
awaitable<void> run_agent(sdk::AgentAdapter& agent, std::string_view task, sdk::Sender<AgentEvent> events,
                          sdk::Receiver<sdk::Intervention> interventions, sdk::Receiver<AgentEvent>& event_rx,
                          std::optional<sdk::AgentRunResult>& out) {
  struct CloseAtEnd {
    sdk::Receiver<AgentEvent>& rx;
    ~CloseAtEnd() { rx.close(); }
  } close_at_end{event_rx};
  out.emplace(co_await agent.run(task, std::move(events), std::move(interventions)));
}

// While the agent runs, moves its events out of the channel whenever the
// channel fills up, so an agent that sends more events than the channel holds
// never waits forever. The events are only kept, in channel order: nothing is
// fed to the pipeline before the agent's run has ended.
awaitable<void> collect_backlog(sdk::Receiver<AgentEvent>& event_rx, std::deque<AgentEvent>& backlog) {
  for (;;) {
    co_await event_rx.async_wait_backlog();
    for (;;) {
      auto got = event_rx.try_recv();
      if (!got.value) {
        if (got.error == sdk::TryRecvError::Disconnected) co_return;
        break;
      }
      backlog.push_back(std::move(*got.value));
    }
  }
}

sdk::Err<sdk::ZevraError> run_stopped() { return sdk::make_err(sdk::ZevraError(sdk::ZevraError::Internal{"run stopped"})); }

}  // namespace

sdk::HarnessRunResult SessionResult::into_harness_result() && {
  return sdk::HarnessRunResult{std::move(agent_id), stats.total_cycles, stats.total_detections,
                               stats.intervention_cycles, outcome.success};
}

awaitable<SessionRunResult> Runtime::run(sdk::AgentAdapter& agent, std::string_view task) {
  using namespace boost::asio::experimental::awaitable_operators;

  std::string agent_id = agent.id();
  const sdk::AgentType agent_type = agent.agent_type();
  const std::string task_copy(task);

  auto events = sdk::make_channel<AgentEvent>(kEventChannelCapacity);
  auto interventions = sdk::make_channel<sdk::Intervention>(kInterventionChannelCapacity);
  sdk::Receiver<AgentEvent> event_rx = std::move(events.second);
  sdk::Sender<sdk::Intervention> intervention_tx = std::move(interventions.first);

  pipeline_.feed(AgentEvent::Started{agent_id, task_copy, sdk::Timestamp::now()});

  std::deque<AgentEvent> backlog;
  std::optional<sdk::AgentRunResult> ran;
  {
    auto agent_part =
        run_agent(agent, task_copy, std::move(events.first), std::move(interventions.second), event_rx, ran);
    auto collector = collect_backlog(event_rx, backlog);
    auto both = std::move(agent_part) && std::move(collector);
    co_await std::move(both);
  }

  if (!ran) {
    intervention_tx.release();
    event_rx.release();
    co_return sdk::make_err(sdk::ZevraError(sdk::ZevraError::Internal{"agent run did not complete"}));
  }
  if (!ran->ok()) {
    intervention_tx.release();
    event_rx.release();
    co_return sdk::make_err(std::move(ran->error()));
  }

  // Drain in channel order: what was moved aside while the agent ran, then
  // whatever is still queued.
  std::uint32_t counted = 0;
  auto stopped = [&] {
    if (!stop_.stop_requested()) return false;
    intervention_tx.release();
    event_rx.release();
    return true;
  };
  auto take = [&](AgentEvent&& event) {
    const bool terminal = event.is<AgentEvent::Completed>() || event.is<AgentEvent::Failed>();
    const bool tool_end = event.is<AgentEvent::ToolCallEnd>();
    pipeline_.feed(std::move(event));
    if (terminal) return;
    ++counted;
    if (counted % 3 == 0 || tool_end) {
      for (auto& intervention : pipeline_.cycle(agent_id)) {
        // A full or closed channel drops the intervention; the run goes on.
        (void)intervention_tx.try_send(std::move(intervention));
      }
    }
  };
  while (!backlog.empty()) {
    if (stopped()) co_return run_stopped();
    AgentEvent event = std::move(backlog.front());
    backlog.pop_front();
    take(std::move(event));
  }
  for (;;) {
    if (stopped()) co_return run_stopped();
    auto got = event_rx.try_recv();
    if (!got.value) break;
    take(std::move(*got.value));
  }

  (void)pipeline_.cycle(agent_id);  // the final cycle's interventions are not offered

  SessionResult result{session_id_, std::move(agent_id), std::move(**ran), pipeline_.stats(), counted, agent_type};
  intervention_tx.release();
  event_rx.release();
  co_return std::move(result);
}

std::string session_id_or_new(std::optional<std::string> session_id) {
  return session_id ? std::move(*session_id) : sdk::new_uuid_string();
}

awaitable<HarnessRunOutcome> run_with_registry(PluginRegistry registry, std::optional<std::string> session_id,
                                               RunnerConfig config, sdk::AgentAdapter& agent, std::string_view task) {
  std::string id = session_id_or_new(std::move(session_id));
  auto shared = std::make_shared<const PluginRegistry>(std::move(registry));
  auto runtime = std::make_unique<Runtime>(id, Pipeline(std::move(shared), config.dry_run), config.stop);
  auto ran = co_await runtime->run(agent, task);
  runtime.reset();
  if (!ran.ok()) co_return sdk::make_err(std::move(ran.error()));
  co_return std::move(ran.value()).into_harness_result();
}

awaitable<HarnessRunOutcome> run_harness_session(sdk::Preset preset, sdk::AgentAdapter& agent, std::string_view task,
                                                 std::stop_token stop) {
  // Named objects, not temporaries with destructors inside the co_await
  // expression: not every compiler we build with destroys those safely.
  RunnerConfig config{false, std::move(stop)};
  auto run = run_with_registry(build_registry_from_preset(preset), std::nullopt, std::move(config), agent, task);
  co_return co_await std::move(run);
}

}  // namespace zevra::harness
