#pragma once
// One harness run with the built-in mock agent, driven from a Python call.

#include "py_ref.hpp"

#include <cstdint>
#include <string_view>

namespace zevra::py {

/// Runs `task` under the harness for the preset text `preset` with a mock
/// agent of `turns` turns on a runtime built for this call, blocking the
/// calling thread (the interpreter lock stays held). Pending Python signal
/// handlers run meanwhile; one that raises (KeyboardInterrupt on Ctrl+C) stops
/// the run within a turn, and the call fails with its exception. Gives a new
/// HarnessRunResult, or null with that exception, RuntimeError (an engine
/// error, or a runtime that cannot be built) or the fault exception set.
PyObject* run_harness(std::string_view task, std::string_view preset, std::uint32_t turns, bool dry_run);

}  // namespace zevra::py
