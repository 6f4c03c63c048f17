#pragma once
// The Python class HarnessRunResult: a read-only copy of one run's result.

#include "py_ref.hpp"

#include "zevra/sdk/run_result.hpp"

namespace zevra::py {

/// Makes the class the first time it is needed and gives a borrowed
/// reference to it; null with an exception set on failure.
PyObject* harness_run_result_type();

/// A new HarnessRunResult holding a copy of the five fields of `r`.
PyObject* new_harness_run_result(const sdk::HarnessRunResult& r);

}  // namespace zevra::py
