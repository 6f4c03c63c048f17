#pragma once
// Blocking entry points: each call builds a small multi-thread asynchronous
// runtime, runs one harness session on it, and tears it down.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "zevra/harness/plugin_registry.hpp"
#include "zevra/harness/runner_config.hpp"
#include "zevra/sdk/error.hpp"
#include "zevra/sdk/presets.hpp"
#include "zevra/sdk/result.hpp"
#include "zevra/sdk/run_result.hpp"

namespace zevra::sdk {
class AgentAdapter;
}

namespace zevra::harness {

/// Number of threads that run a blocking call's runtime (the caller's included).
inline constexpr unsigned kBlockingRuntimeThreads = 2;

/// The runtime of a blocking call could not be built (the operating system
/// refused a thread or an event queue); what() is the system's description.
class RuntimeBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Called on the calling thread of a blocking call about every
/// kWhileWaitingInterval until the run has ended, for instance to see whether
/// the caller wants it stopped (through the run's stop token). Given one, the
/// calling thread only waits and the runtime's threads do all the work. An
/// exception it throws is rethrown once the run has ended; it is not called
/// again meanwhile.
using WhileWaiting = std::function<void()>;
inline constexpr std::chrono::milliseconds kWhileWaitingInterval{50};

/// run_harness_session on a runtime of its own. Throws RuntimeBuildError when
/// the runtime cannot be built; an exception escaping the run (a fault, never
/// an error value) is rethrown on the calling thread once the runtime is gone.
sdk::Result<sdk::HarnessRunResult, sdk::ZevraError> block_on_harness_session(sdk::Preset preset,
                                                                            sdk::AgentAdapter& agent,
                                                                            std::string_view task,
                                                                            std::stop_token stop = {},
                                                                            const WhileWaiting& while_waiting = {});

/// run_with_registry on a runtime of its own; failures as above.
sdk::Result<sdk::HarnessRunResult, sdk::ZevraError> block_on_registry_run(PluginRegistry registry,
                                                                         std::optional<std::string> session_id,
                                                                         RunnerConfig config,
                                                                         sdk::AgentAdapter& agent,
                                                                         std::string_view task,
                                                                         const WhileWaiting& while_waiting = {});

}  // namespace zevra::harness
