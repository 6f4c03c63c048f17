/*
 * Exposes one run's result to Python as a read-only class built from slot tables with
 * PyType_FromSpec. Instances come only from new_harness_run_result, because the class's own
 * constructor always raises TypeError. The object's memory comes from the type's alloc slot, so
 * its std::string member is built by placement new and destroyed by hand in dealloc before the
 * free slot releases the memory. Each getter turns one field into a new Python object; to_dict
 * reuses the getters, and repr formats the same fields as text.
 */
#include "harness_run_result.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "boundary.hpp"

namespace zevra::py {
namespace {

// PyObject_HEAD comes first so a PyObject* for an instance can be cast to this layout; the C++
// constructor of agent_id never runs by itself.
struct ResultObject {
  PyObject_HEAD
  std::string agent_id;
  bool success;
  std::uint64_t observation_count;
  std::uint64_t detection_count;
  std::uint64_t intervention_count;
};

ResultObject* as_result(PyObject* self) { return reinterpret_cast<ResultObject*>(self); }

PyObject* g_type = nullptr;

// Refuses construction from Python, so every instance has an agent_id built by
// new_harness_run_result.
PyObject* result_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for HarnessRunResult");
  return nullptr;
}

// The type is read before the free, because self is gone afterwards; the final Py_DECREF drops the
// reference an instance of a heap type holds on its type.
void result_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  as_result(self)->agent_id.~basic_string();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(tp);
}

// Each getter gives a new reference, or null with an error set when conversion fails.
PyObject* get_agent_id(PyObject* self, void*) { return new_str(as_result(self)->agent_id); }
PyObject* get_success(PyObject* self, void*) { return PyBool_FromLong(as_result(self)->success ? 1 : 0); }
PyObject* get_observation_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_result(self)->observation_count);
}
PyObject* get_detection_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_result(self)->detection_count);
}
PyObject* get_intervention_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_result(self)->intervention_count);
}

// Inserts one entry; a failure leaves the entry out and the dict usable.
void put(PyObject* dict, const char* key, PyObject* owned_value) {
  // The PyRef drops the value whether or not the insertion succeeds.
  PyRef value(owned_value);
  if (!value || PyDict_SetItemString(dict, key, value.get()) != 0) PyErr_Clear();
}

// A dict missing a key means that field failed to convert; no error is reported for it.
PyObject* result_to_dict(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    put(dict, "agent_id", get_agent_id(self, nullptr));
    put(dict, "success", get_success(self, nullptr));
    put(dict, "observation_count", get_observation_count(self, nullptr));
    put(dict, "detection_count", get_detection_count(self, nullptr));
    put(dict, "intervention_count", get_intervention_count(self, nullptr));
    return dict;
  });
}

// agent_id is copied in unescaped; for agent "a", success, and counts 3, 1 and 0 the text is
// HarnessRunResult(agent_id='a', success=true, obs=3, det=1, int=0).
PyObject* result_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const ResultObject* r = as_result(self);
    std::string text = "HarnessRunResult(agent_id='";
    text += r->agent_id;
    text += "', success=";
    text += r->success ? "true" : "false";
    text += ", obs=" + std::to_string(r->observation_count);
    text += ", det=" + std::to_string(r->detection_count);
    text += ", int=" + std::to_string(r->intervention_count);
    text += ')';
    return new_str(text);
  });
}

PyMethodDef result_methods[] = {
    {"to_dict", result_to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef result_getset[] = {
    {"agent_id", get_agent_id, nullptr, nullptr, nullptr},
    {"success", get_success, nullptr, nullptr, nullptr},
    {"observation_count", get_observation_count, nullptr, nullptr, nullptr},
    {"detection_count", get_detection_count, nullptr, nullptr, nullptr},
    {"intervention_count", get_intervention_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot result_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(result_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
    {Py_tp_methods, result_methods},
    {Py_tp_getset, result_getset},
    {0, nullptr},
};

// The basic size covers the whole ResultObject, so one allocation holds the header, the string and
// the counts.
PyType_Spec result_spec = {
    "builtins.HarnessRunResult",
    static_cast<int>(sizeof(ResultObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    result_slots,
};

}  // namespace

PyObject* harness_run_result_type() {
  // Cached for the process; a failed creation leaves g_type null, so the next call tries again.
  if (g_type == nullptr) g_type = PyType_FromSpec(&result_spec);
  return g_type;
}

PyObject* new_harness_run_result(const sdk::HarnessRunResult& r) {
  PyObject* type = harness_run_result_type();
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;
  ResultObject* obj = as_result(self);
  try {
    // Copying the text can throw; nothing else in this function can.
    new (&obj->agent_id) std::string(r.agent_id);
  } catch (...) {
    // The string member was never built: free the bare object by hand.
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    // Balances the reference on the type that the allocation took, just as dealloc does.
    Py_DECREF(tp);
    return PyErr_NoMemory();
  }
  // Plain assignments after the string, so no step after this can fail.
  obj->success = r.success;
  obj->observation_count = r.observation_count;
  obj->detection_count = r.detection_count;
  obj->intervention_count = r.intervention_count;
  return self;
}

}  // namespace zevra::py
