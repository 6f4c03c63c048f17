#include "args.hpp"

#include <limits>

namespace zevra::py {
namespace {

// Replaces a pending TypeError by one whose text is prefixed with the
// argument's name; any other pending error is left as it is.
void prefix_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef type_ref(type), value_ref(value), tb_ref(tb);
  PyRef text(value ? PyObject_Str(value) : PyUnicode_FromString(""));
  if (!text) return;  // the error of str() stays set
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
}

}  // namespace

bool convert_str(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    PyRef type_name(PyType_GetName(Py_TYPE(obj)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object cannot be converted to 'str'", name, type_name.get());
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) {
    prefix_type_error(name);
    return false;
  }
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_unsigned(PyObject* obj, const char* name, unsigned long max, unsigned long& out) {
  const long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) {
    prefix_type_error(name);
    return false;
  }
  if (v < 0 || static_cast<unsigned long>(v) > max) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<unsigned long>(v);
  return true;
}

bool convert_u32(PyObject* obj, const char* name, std::uint32_t& out) {
  unsigned long v = 0;
  if (!convert_unsigned(obj, name, std::numeric_limits<std::uint32_t>::max(), v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool convert_u16(PyObject* obj, const char* name, std::uint16_t& out) {
  unsigned long v = 0;
  if (!convert_unsigned(obj, name, std::numeric_limits<std::uint16_t>::max(), v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace zevra::py
