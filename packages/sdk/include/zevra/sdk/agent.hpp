#pragma once
// The interface of a monitored agent, and the scripted mock agent.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevra/sdk/error.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::sdk {

struct AgentEvent;
struct Intervention;
template <class T>
class Sender;
template <class T>
class Receiver;

/// A one-byte agent-kind code; the system gives the codes no meaning.
using AgentType = std::uint8_t;

/// What a finished agent run reports.
struct AgentOutcome {
  std::string summary;
  std::optional<std::string> output;
  bool success = false;

  friend bool operator==(const AgentOutcome&, const AgentOutcome&) = default;
};

using AgentRunResult = Result<AgentOutcome, ZevraError>;

/// A monitored agent. `run` takes over both channel ends and releases them
/// when it ends; `task` is borrowed for the length of the run.
class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;
  virtual std::string id() const = 0;
  virtual AgentType agent_type() const = 0;
  virtual boost::asio::awaitable<AgentRunResult> run(std::string_view task, Sender<AgentEvent> events,
                                                     Receiver<Intervention> interventions) = 0;
};

/// A scripted agent: `Started`, then per turn `ThinkingStart`,
/// `ToolCallStart`, `ToolCallEnd`, `ThinkingEnd`, then `Completed`
/// (4 x turns + 2 events). It never reads its interventions, and fails only
/// when stopped (stop_on).
class MockAgent final : public AgentAdapter {
 public:
  MockAgent(std::string agent_id, std::uint32_t turns, bool success, AgentType type)
      : agent_id_(std::move(agent_id)), turns_(turns), success_(success), type_(type) {}

  /// From here on a stop requested through `stop` ends the run before its
  /// next turn, with an Internal error "run stopped" (no `Completed` is sent).
  void stop_on(std::stop_token stop) { stop_ = std::move(stop); }

  std::string id() const override { return agent_id_; }
  AgentType agent_type() const override { return type_; }
  boost::asio::awaitable<AgentRunResult> run(std::string_view task, Sender<AgentEvent> events,
                                             Receiver<Intervention> interventions) override;

  std::uint32_t turns() const { return turns_; }
  bool success() const { return success_; }

 private:
  std::string agent_id_;
  std::uint32_t turns_;
  bool success_;
  AgentType type_;
  std::stop_token stop_;
};

}  // namespace zevra::sdk
