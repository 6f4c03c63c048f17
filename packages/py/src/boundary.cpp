#include "boundary.hpp"

#include "fault_line.hpp"

namespace zevra::py {
namespace {

PyObject* g_fault_type = nullptr;

}  // namespace

PyObject* fault_type() {
  if (g_fault_type == nullptr) {
    g_fault_type = PyErr_NewException("_zevra_sdk.InternalFault", PyExc_BaseException, nullptr);
  }
  return g_fault_type;
}

PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void raise_runtime_error(std::string_view text) {
  PyRef msg(new_str(text));
  if (!msg) return;  // the decoding error stays set
  PyErr_SetObject(PyExc_RuntimeError, msg.get());
}

void raise_fault(std::string_view message, bool write_to_stderr) {
  if (write_to_stderr) write_fault_line(message);

  PyObject* type = fault_type();
  if (type == nullptr) return;  // the class could not be made; that error stays set
  if (message.empty()) {
    PyErr_SetNone(type);
    return;
  }
  PyRef msg(new_str(message));
  if (!msg) return;
  // A one-element tuple, so that a message that is itself a tuple is not unpacked.
  PyRef args(PyTuple_Pack(1, msg.get()));
  if (!args) return;
  PyErr_SetObject(type, args.get());
}

}  // namespace zevra::py
