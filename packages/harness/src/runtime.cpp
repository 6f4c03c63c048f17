#include "zevra/harness/runtime.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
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

// Runs `run` to completion on a fresh io_context served by
// kBlockingRuntimeThreads threads: the calling thread and workers, or only
// workers while the calling thread calls `while_waiting`. Everything is torn
// down on return.
Outcome block_on(boost::asio::awaitable<HarnessRunOutcome> run, const WhileWaiting& while_waiting) {
  std::optional<Outcome> out;
  std::exception_ptr fault;
  std::optional<boost::asio::io_context> ctx;
  std::vector<std::thread> workers;
  std::mutex mu;
  std::condition_variable workers_done;
  unsigned running = 0;
  const unsigned wanted = while_waiting ? kBlockingRuntimeThreads : kBlockingRuntimeThreads - 1;
  try {
    ctx.emplace(static_cast<int>(kBlockingRuntimeThreads));
    workers.reserve(wanted);
    boost::asio::co_spawn(*ctx, capture(std::move(run), &out, &fault), boost::asio::detached);
    for (unsigned i = 0; i < wanted; ++i) {
      {
        std::lock_guard lk(mu);
        ++running;
      }
      try {
        workers.emplace_back([&] {
          serve(*ctx);
          std::lock_guard lk(mu);
          --running;
          workers_done.notify_all();
        });
      } catch (...) {
        std::lock_guard lk(mu);
        --running;
        throw;
      }
    }
  } catch (const std::exception& e) {
    // The runtime could not be built: stop the workers already started
    // before anything of the run is done, then report the system's reason.
    if (ctx) ctx->stop();
    for (auto& w : workers) w.join();
    const auto* sys = dynamic_cast<const std::system_error*>(&e);
    const auto* bsys = dynamic_cast<const boost::system::system_error*>(&e);
    throw RuntimeBuildError(sys ? sys->code().message() : bsys ? bsys->code().message() : std::string(e.what()));
  }
  std::exception_ptr hook_fault;
  if (!while_waiting) {
    serve(*ctx);
  } else {
    std::unique_lock lk(mu);
    while (!workers_done.wait_for(lk, kWhileWaitingInterval, [&] { return running == 0; })) {
      if (hook_fault) continue;
      lk.unlock();
      try {
        while_waiting();
      } catch (...) {
        hook_fault = std::current_exception();
      }
      lk.lock();
    }
  }
  for (auto& w : workers) w.join();
  ctx.reset();
  if (fault) std::rethrow_exception(fault);
  if (hook_fault) std::rethrow_exception(hook_fault);
  if (!out) return sdk::make_err(internal_error("harness run did not complete"));
  return std::move(*out);
}

}  // namespace

Outcome block_on_harness_session(sdk::Preset preset, sdk::AgentAdapter& agent, std::string_view task,
                                 std::stop_token stop, const WhileWaiting& while_waiting) {
  return block_on(run_harness_session(preset, agent, task, std::move(stop)), while_waiting);
}

Outcome block_on_registry_run(PluginRegistry registry, std::optional<std::string> session_id, RunnerConfig config,
                              sdk::AgentAdapter& agent, std::string_view task, const WhileWaiting& while_waiting) {
  return block_on(run_with_registry(std::move(registry), std::move(session_id), std::move(config), agent, task),
                  while_waiting);
}

}  // namespace zevra::harness
