#pragma once
// Blocking entry points: each call builds a small multi-thread asynchronous
// runtime, runs one harness session on it, and tears it down.

#include <optional>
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

/// run_harness_session on a runtime of its own. An exception escaping the run
/// becomes ZevraError::Internal with its text.
sdk::Result<sdk::HarnessRunResult, sdk::ZevraError> block_on_harness_session(sdk::Preset preset,
                                                                            sdk::AgentAdapter& agent,
                                                                            std::string_view task);

/// run_with_registry on a runtime of its own.
sdk::Result<sdk::HarnessRunResult, sdk::ZevraError> block_on_registry_run(PluginRegistry registry,
                                                                         std::optional<std::string> session_id,
                                                                         RunnerConfig config,
                                                                         sdk::AgentAdapter& agent,
                                                                         std::string_view task);

}  // namespace zevra::harness
