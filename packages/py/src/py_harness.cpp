/*
 * Defines the PyHarness class, which keeps the caller's preset text and passes it to run_harness,
 * along with the module functions create_harness and quick_run. Arguments are bound with
 * PyArg_ParseTupleAndKeywords into borrowed objects and read as views into those objects, which
 * stay alive for the whole blocking run. Instances get their std::string by placement new after
 * the type's alloc slot and lose it by hand in dealloc. run and dry_run use the stored preset and
 * four turns; run_with and quick_run share one binder and ignore any instance.
 */
#include "py_harness.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "args.hpp"
#include "boundary.hpp"
#include "harness_runs.hpp"

namespace zevra::py {
namespace {

// parse_preset also maps any unknown text to solo, so an omitted preset and an unrecognised one
// lead to the same run.
constexpr std::string_view kDefaultPreset = "solo";
constexpr std::uint32_t kDefaultTurns = 4;

struct HarnessObject {
  PyObject_HEAD
  std::string preset;  // exactly as the caller gave it
};

HarnessObject* as_harness(PyObject* self) { return reinterpret_cast<HarnessObject*>(self); }

PyObject* g_type = nullptr;

// On a failed string copy, the raw memory is freed and the type reference taken by the allocation
// is dropped, and the call reports MemoryError.
PyObject* make_harness(PyTypeObject* tp, std::string_view preset) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;
  try {
    new (&as_harness(self)->preset) std::string(preset);
  } catch (...) {
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
    return PyErr_NoMemory();
  }
  return self;
}

// Binds and converts the single optional `preset` argument.
bool parse_preset_arg(PyObject* args, PyObject* kwargs, const char* format, std::string_view& preset) {
  static const char* kw[] = {"preset", nullptr};
  PyObject* preset_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw), &preset_obj)) return false;
  // The default is set first so that an omitted argument still leaves a usable view.
  preset = kDefaultPreset;
  return preset_obj == nullptr || convert_str(preset_obj, "preset", preset);
}

// The text is only stored here; it is parsed on each run, so no preset text makes construction
// fail.
PyObject* harness_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  std::string_view preset;
  if (!parse_preset_arg(args, kwargs, "|O:PyHarness.__new__", preset)) return nullptr;
  return make_harness(tp, preset);
}

// The type is read before the free, and its reference is dropped last, mirroring make_harness.
void harness_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  as_harness(self)->preset.~basic_string();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(tp);
}

// The stored text goes in unescaped: PyHarness("Crew") shows as PyHarness(preset='Crew').
PyObject* harness_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    std::string text = "PyHarness(preset='";
    text += as_harness(self)->preset;
    text += "')";
    return new_str(text);
  });
}

// Binds `task`, `preset` and `turns` (the last two optional) and runs.
PyObject* run_with_args(PyObject* args, PyObject* kwargs, const char* format) {
  // The format decides which arguments are optional; both callers pass "O|OO", so only task is
  // required.
  static const char* kw[] = {"task", "preset", "turns", nullptr};
  PyObject* task_obj = nullptr;
  PyObject* preset_obj = nullptr;
  PyObject* turns_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw), &task_obj, &preset_obj, &turns_obj))
    return nullptr;
  std::string_view task;
  std::string_view preset = kDefaultPreset;
  std::uint32_t turns = kDefaultTurns;
  // The task is converted first, so a bad task is reported even when preset or turns are also bad.
  if (!convert_str(task_obj, "task", task)) return nullptr;
  if (preset_obj != nullptr && !convert_str(preset_obj, "preset", preset)) return nullptr;
  if (turns_obj != nullptr && !convert_u32(turns_obj, "turns", turns)) return nullptr;
  return run_harness(task, preset, turns, false);
}

// Binds `task` and runs with the instance's preset text and four turns.
PyObject* run_own_preset(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, bool dry_run) {
  static const char* kw[] = {"task", nullptr};
  PyObject* task_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw), &task_obj)) return nullptr;
  std::string_view task;
  if (!convert_str(task_obj, "task", task)) return nullptr;
  // The view into the instance's string stays valid because self outlives this blocking call.
  return run_harness(task, as_harness(self)->preset, kDefaultTurns, dry_run);
}

PyObject* harness_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_own_preset(self, args, kwargs, "O:PyHarness.run", false);
}

// self is unused: h.run_with("t", preset="crew") runs the crew preset whatever text h holds.
PyObject* harness_run_with(PyObject*, PyObject* args, PyObject* kwargs) {
  return run_with_args(args, kwargs, "O|OO:PyHarness.run_with");
}

PyObject* harness_dry_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_own_preset(self, args, kwargs, "O:PyHarness.dry_run", true);
}

// Each function takes keyword arguments, so it is cast to PyCFunction and flagged METH_KEYWORDS.
PyMethodDef harness_methods[] = {
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(harness_run)), METH_VARARGS | METH_KEYWORDS,
     "run($self, task)\n--\n\n"},
    {"run_with", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(harness_run_with)),
     METH_VARARGS | METH_KEYWORDS, "run_with($self, task, preset=\"solo\", turns=4)\n--\n\n"},
    {"dry_run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(harness_dry_run)),
     METH_VARARGS | METH_KEYWORDS, "dry_run($self, task)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot harness_slots[] = {
    {Py_tp_doc, const_cast<char*>("PyHarness(preset=\"solo\")\n--\n\n")},
    {Py_tp_methods, harness_methods},
    {Py_tp_new, reinterpret_cast<void*>(harness_new)},
    {Py_tp_repr, reinterpret_cast<void*>(harness_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(harness_dealloc)},
    {0, nullptr},
};

PyType_Spec harness_spec = {
    "builtins.PyHarness",
    static_cast<int>(sizeof(HarnessObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    harness_slots,
};

}  // namespace

// On any failure the PyRef drops the half-made type and g_type stays null, so the next call tries
// again.
PyObject* py_harness_type() {
  if (g_type != nullptr) return g_type;
  PyRef type(PyType_FromSpec(&harness_spec));
  if (!type) return nullptr;
  // A heap type's __doc__ is whatever follows the text signature, here "";
  // the class documents nothing beyond its signature, so its __doc__ is None.
  if (PyObject_SetAttrString(type.get(), "__doc__", Py_None) != 0) return nullptr;
  g_type = type.release();
  return g_type;
}

// Builds the instance through make_harness directly, with the same default as
// PyHarness(preset="solo").
PyObject* create_harness(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view preset;
  if (!parse_preset_arg(args, kwargs, "|O:create_harness", preset)) return nullptr;
  PyObject* type = py_harness_type();
  if (type == nullptr) return nullptr;
  return make_harness(reinterpret_cast<PyTypeObject*>(type), preset);
}

// Shares the binder of PyHarness.run_with; only the name in argument errors differs.
PyObject* quick_run(PyObject*, PyObject* args, PyObject* kwargs) { return run_with_args(args, kwargs, "O|OO:quick_run"); }

}  // namespace zevra::py
