#pragma once
// The Python class PyHarness: a preset text and the run methods.

#include "py_ref.hpp"

namespace zevra::py {

/// Makes the class the first time it is needed and gives a borrowed
/// reference to it; null with an exception set on failure.
PyObject* py_harness_type();

/// `create_harness(preset="solo")`: a new PyHarness.
PyObject* create_harness(PyObject* module, PyObject* args, PyObject* kwargs);

/// `quick_run(task, preset="solo", turns=4)`: the same run as
/// `PyHarness.run_with`, without an instance.
PyObject* quick_run(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace zevra::py
