#pragma once
// Drives one monitored agent from its first event to a run result.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevra/harness/pipeline.hpp"
#include "zevra/harness/plugin_registry.hpp"
#include "zevra/harness/runner_config.hpp"
#include "zevra/sdk/agent.hpp"
#include "zevra/sdk/error.hpp"
#include "zevra/sdk/presets.hpp"
#include "zevra/sdk/result.hpp"
#include "zevra/sdk/run_result.hpp"

namespace zevra::harness {

/// Room in the channel of events from the agent.
inline constexpr std::size_t kEventChannelCapacity = 1024;
/// Room in the channel of interventions to the agent.
inline constexpr std::size_t kInterventionChannelCapacity = 64;

/// The full outcome of a successful run.
struct SessionResult {
  std::string session_id;
  std::string agent_id;
  sdk::AgentOutcome outcome;
  PipelineStats stats;
  /// Events drained from the agent, `Completed` and `Failed` not counted.
  std::uint32_t event_count = 0;
  sdk::AgentType agent_type = 0;

  sdk::HarnessRunResult into_harness_result() &&;
};

using SessionRunResult = sdk::Result<SessionResult, sdk::ZevraError>;
using HarnessRunOutcome = sdk::Result<sdk::HarnessRunResult, sdk::ZevraError>;

/// The state of one run: its session id and pipeline.
class Runtime {
 public:
  Runtime(std::string session_id, Pipeline pipeline, std::stop_token stop = {})
      : session_id_(std::move(session_id)), pipeline_(std::move(pipeline)), stop_(std::move(stop)) {}

  /// Runs the agent to its end, then feeds its events to the pipeline in
  /// order, running a cycle after every third counted event and after every
  /// `ToolCallEnd`, and one final cycle. Completes with the agent's error
  /// unchanged when its run fails, and with an Internal error "run stopped"
  /// when a stop is requested before the last event has been fed.
  boost::asio::awaitable<SessionRunResult> run(sdk::AgentAdapter& agent, std::string_view task);

  const std::string& session_id() const { return session_id_; }
  const Pipeline& pipeline() const { return pipeline_; }

 private:
  std::string session_id_;
  Pipeline pipeline_;
  std::stop_token stop_;
};

/// The given session id, or a new version-4 UUID in its 36-character form.
std::string session_id_or_new(std::optional<std::string> session_id);

/// Builds the preset's registry and runs it (fresh session id, no dry run;
/// `stop` as RunnerConfig::stop).
boost::asio::awaitable<HarnessRunOutcome> run_harness_session(sdk::Preset preset, sdk::AgentAdapter& agent,
                                                              std::string_view task, std::stop_token stop = {});

/// Runs `agent` under `registry`; without a session id a new version-4 UUID is used.
boost::asio::awaitable<HarnessRunOutcome> run_with_registry(PluginRegistry registry,
                                                            std::optional<std::string> session_id,
                                                            RunnerConfig config, sdk::AgentAdapter& agent,
                                                            std::string_view task);

}  // namespace zevra::harness
