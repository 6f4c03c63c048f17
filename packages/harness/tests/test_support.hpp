/*
 * Test doubles and helpers for the engine's tests. It has fake observer, detector and strategy
 * plug-ins that count their calls and hand each decision to an optional function, and an agent
 * that sends a fixed list of events. It also has builders for single events and issues, and
 * run_sync, which drives one coroutine to completion. The fakes keep their records in mutable
 * members so the const plug-in methods can write them, with atomics and a mutex around the writes.
 */
#pragma once
// Small plug-ins, agents and helpers shared by the engine's tests.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zevra/sdk/agent.hpp"
#include "zevra/sdk/channel.hpp"
#include "zevra/sdk/detector.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/intervention.hpp"
#include "zevra/sdk/observer.hpp"
#include "zevra/sdk/strategy.hpp"

namespace zevra::harness::testing {

using sdk::AgentEvent;
using sdk::DetectedIssue;
using sdk::Json;

/// Runs an awaitable to completion on a single-thread io_context.
template <class T>
T run_sync(boost::asio::awaitable<T> a) {
  // The awaitable must finish with a value before ctx.run() returns, since out is dereferenced
  // without a check.
  boost::asio::io_context ctx;
  std::optional<T> out;
  auto wrap = [](boost::asio::awaitable<T> inner, std::optional<T>* o) -> boost::asio::awaitable<void> {
    // wrap writes through a pointer into run_sync's frame, which outlives ctx.run() and therefore
    // the coroutine.
    o->emplace(co_await std::move(inner));
  };
  boost::asio::co_spawn(ctx, wrap(std::move(a), &out), boost::asio::detached);
  ctx.run();
  return std::move(*out);
}

class FakeObserver final : public sdk::Observer {
 public:
  using Fn = std::function<std::optional<Json>(const AgentEvent&)>;
  FakeObserver(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string_view name() const override { return name_; }
  // The dimension is the observer's name.
  std::string_view dimension() const override { return name_; }
  std::optional<Json> observe(const AgentEvent& e) const override {
    ++calls;
    // An empty function means the observer reports nothing for any event.
    return fn_ ? fn_(e) : std::nullopt;
  }
  mutable std::atomic<int> calls{0};

 private:
  std::string name_;
  Fn fn_;
};

class FakeDetector final : public sdk::Detector {
 public:
  using Fn = std::function<std::vector<DetectedIssue>(std::string_view, std::span<const Json>)>;
  FakeDetector(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "test detector"; }
  std::vector<DetectedIssue> detect(std::string_view agent_id, std::span<const Json> obs) const override {
    // Each call records the history length and the agent id under the lock before the function
    // runs, so a test can read them afterwards.
    std::lock_guard lk(mu);
    seen_sizes.push_back(obs.size());
    seen_agents.emplace_back(agent_id);
    return fn_ ? fn_(agent_id, obs) : std::vector<DetectedIssue>{};
  }
  mutable std::mutex mu;
  mutable std::vector<std::size_t> seen_sizes;
  mutable std::vector<std::string> seen_agents;

 private:
  std::string name_;
  Fn fn_;
};

class FakeStrategy final : public sdk::Strategy {
 public:
  using Fn = std::function<bool(const DetectedIssue&)>;  // true: answer the issue
  FakeStrategy(std::string name, std::uint32_t priority, Fn answers)
      : name_(std::move(name)), priority_(priority), answers_(std::move(answers)) {}
  std::string_view name() const override { return name_; }
  std::uint32_t priority() const override { return priority_; }
  std::optional<sdk::StrategyResult> evaluate(const DetectedIssue& issue) const override {
    ++calls;
    // Without an answer function the strategy answers every issue; with one, it answers only when
    // the function returns true.
    if (answers_ && !answers_(issue)) return std::nullopt;
    // The result is a Nudge carrying the strategy name and the issue's description, with the
    // strategy's own priority.
    return sdk::StrategyResult{name_, sdk::Intervention::Nudge{name_, issue.description}, priority_, "test", 1.0};
  }
  mutable std::atomic<int> calls{0};

 private:
  std::string name_;
  std::uint32_t priority_;
  Fn answers_;
};

/// An issue whose description tells the tests which one it is.
inline DetectedIssue issue(std::string description, std::string agent = "a") {
  // Apart from the description and the agent id, every issue is the same: a nil Uuid, a Loop
  // category, Warning severity and a fixed 0.5.
  return DetectedIssue{sdk::Uuid{}, std::move(agent), sdk::IssueCategory::Loop{"t", 1, 1}, sdk::Severity::Warning,
                       0.5, std::move(description), "", {}};
}

/// Events of each kind the runner tells apart.
inline AgentEvent started(std::string id = "a") { return AgentEvent::Started{std::move(id), "task", sdk::Timestamp{}}; }
inline AgentEvent thinking(std::string id = "a") { return AgentEvent::ThinkingStart{std::move(id), sdk::Timestamp{}}; }
inline AgentEvent tool_end(std::string id = "a") {
  return AgentEvent::ToolCallEnd{std::move(id), "tool", sdk::ToolResult{"r", false, 1, 1}, sdk::Timestamp{}};
}
inline AgentEvent completed(std::string id = "a") { return AgentEvent::Completed{std::move(id), "done", sdk::Timestamp{}}; }
inline AgentEvent failed(std::string id = "a") { return AgentEvent::Failed{std::move(id), "boom", sdk::Timestamp{}}; }

/// An agent that sends a fixed list of events, then completes with `result`.
/// With `keep_interventions` it keeps its intervention receiver after the run,
/// so a test can read what the runner offered.
class ScriptedAgent final : public sdk::AgentAdapter {
 public:
  ScriptedAgent(std::vector<AgentEvent> script, sdk::AgentRunResult result, bool keep_interventions = false)
      : script_(std::move(script)), result_(std::move(result)), keep_(keep_interventions) {}

  std::string id() const override { return "scripted"; }
  // A fixed agent type, which the runner tests check is passed through to the session result.
  sdk::AgentType agent_type() const override { return 7; }
  boost::asio::awaitable<sdk::AgentRunResult> run(std::string_view, sdk::Sender<AgentEvent> events,
                                                  sdk::Receiver<sdk::Intervention> interventions) override {
    ++runs;
    // sent counts only the sends that returned true.
    for (const auto& e : script_) sent += co_await events.async_send(e) ? 1 : 0;
    // Moving the receiver into kept leaves whatever the runner offered readable after run returns;
    // otherwise the receiver goes out of scope with the coroutine.
    if (keep_) kept = std::move(interventions);
    co_return result_;
  }

  int runs = 0;
  int sent = 0;
  sdk::Receiver<sdk::Intervention> kept;

 private:
  std::vector<AgentEvent> script_;
  sdk::AgentRunResult result_;
  bool keep_;
};

inline sdk::AgentRunResult ok_outcome(bool success = true) {
  return sdk::AgentOutcome{"summary", std::string("out"), success};
}

}  // namespace zevra::harness::testing
