#include "zevra/harness/runtime.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "zevra/harness/runner.hpp"

namespace zevra::harness {
namespace {

using Outcome = sdk::Result<sdk::HarnessRunResult, sdk::ZevraError>;

sdk::ZevraError internal_error(const char* text) { return sdk::ZevraError(sdk::ZevraError::Internal{text}); }

boost::asio::awaitable<void> capture(boost::asio::awaitable<HarnessRunOutcome> run, std::optional<Outcome>* out,
                                     std::exception_ptr* fault) {
  try {
    out->emplace(co_await std::move(run));
  } catch (...) {
    *fault = std::current_exception();
  }
}

// Serves the context until it runs out of work; a handler that throws does
// not stop this thread (the run itself catches its own exceptions).
void serve(boost::asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (...) {
    }
  }
}

// Runs `run` to completion on a fresh io_context served by the calling thread
// and kBlockingRuntimeThreads - 1 workers; everything is torn down on return.
Outcome block_on(boost::asio::awaitable<HarnessRunOutcome> run) {
  std::optional<Outcome> out;
  std::exception_ptr fault;
  std::optional<boost::asio::io_context> ctx;
  std::vector<std::thread> workers;
  try {
    ctx.emplace(static_cast<int>(kBlockingRuntimeThreads));
    workers.reserve(kBlockingRuntimeThreads - 1);
    boost::asio::co_spawn(*ctx, capture(std::move(run), &out, &fault), boost::asio::detached);
    for (unsigned i = 1; i < kBlockingRuntimeThreads; ++i) workers.emplace_back([&ctx] { serve(*ctx); });
  } catch (const std::exception& e) {
    // The runtime could not be built: stop the workers already started
    // before anything of the run is done, then report the system's reason.
    if (ctx) ctx->stop();
    for (auto& w : workers) w.join();
    const auto* sys = dynamic_cast<const std::system_error*>(&e);
    const auto* bsys = dynamic_cast<const boost::system::system_error*>(&e);
    throw RuntimeBuildError(sys ? sys->code().message() : bsys ? bsys->code().message() : std::string(e.what()));
  }
  serve(*ctx);
  for (auto& w : workers) w.join();
  ctx.reset();
  if (fault) std::rethrow_exception(fault);
  if (!out) return sdk::make_err(internal_error("harness run did not complete"));
  return std::move(*out);
}

}  // namespace

Outcome block_on_harness_session(sdk::Preset preset, sdk::AgentAdapter& agent, std::string_view task) {
  return block_on(run_harness_session(preset, agent, task));
}

Outcome block_on_registry_run(PluginRegistry registry, std::optional<std::string> session_id, RunnerConfig config,
                              sdk::AgentAdapter& agent, std::string_view task) {
  return block_on(run_with_registry(std::move(registry), std::move(session_id), config, agent, task));
}

}  // namespace zevra::harness
