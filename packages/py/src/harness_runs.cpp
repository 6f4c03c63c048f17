#include "harness_runs.hpp"

#include <optional>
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
  return guarded([&]() -> PyObject* {
    sdk::MockAgent agent(std::string("py-agent"), turns, true, sdk::AgentType{});
    const sdk::Preset p = parse_preset(preset);
    auto outcome = [&] {
      if (!dry_run) return harness::block_on_harness_session(p, agent, task);
      harness::RunnerConfig config;
      config.dry_run = true;
      return harness::block_on_registry_run(harness::build_registry_from_preset(p), std::nullopt, config,
                                            agent, task);
    }();
    if (!outcome) {
      raise_runtime_error(outcome.error().message());
      return nullptr;
    }
    return new_harness_run_result(outcome.value());
  });
}

}  // namespace zevra::py
