#include "harness_runs.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "boundary.hpp"
#include "harness_run_result.hpp"
#include "preset_parse.hpp"
#include "zevra/harness/factory.hpp"
#include "zevra/harness/runtime.hpp"
#include "zevra/sdk/agent.hpp"

namespace zevra::py {

PyObject* run_harness(std::string_view task, std::string_view preset, std::uint32_t turns, bool dry_run) {
  // Python's signal handlers (Ctrl+C's KeyboardInterrupt among them) run
  // while the run goes on, on this thread, which holds the interpreter lock
  // throughout. One that raises stops the run before the agent's next turn
  // or the pipeline's next event, and the call raises what it raised.
  std::stop_source stop;
  auto check_signals = [&stop] {
    if (!stop.stop_requested() && PyErr_CheckSignals() != 0) stop.request_stop();
  };
  return guarded([&]() -> PyObject* {
    sdk::MockAgent agent(std::string("py-agent"), turns, true, sdk::AgentType{});
    agent.stop_on(stop.get_token());
    const sdk::Preset p = parse_preset(preset);
    std::optional<sdk::Result<sdk::HarnessRunResult, sdk::ZevraError>> outcome;
    try {
      if (!dry_run) {
        outcome.emplace(harness::block_on_harness_session(p, agent, task, stop.get_token(), check_signals));
      } else {
        harness::RunnerConfig config;
        config.dry_run = true;
        config.stop = stop.get_token();
        outcome.emplace(harness::block_on_registry_run(harness::build_registry_from_preset(p), std::nullopt, config,
                                                       agent, task, check_signals));
      }
    } catch (const harness::RuntimeBuildError& e) {
      // No runtime, so no run: RuntimeError with the system's reason. Any
      // other exception is a fault and leaves through guarded().
      raise_runtime_error(e.what());
      return nullptr;
    }
    if (stop.stop_requested()) return nullptr;  // the handler's exception is set
    if (!*outcome) {
      raise_runtime_error(outcome->error().message());
      return nullptr;
    }
    return new_harness_run_result(outcome->value());
  });
}

}  // namespace zevra::py
