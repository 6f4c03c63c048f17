#pragma once
// The Python boundary: no C++ exception may cross into the interpreter.

#include "py_ref.hpp"

#include <exception>
#include <string_view>

namespace zevra::py {

/// The module's fault exception, _zevra_sdk.InternalFault: a direct subclass
/// of BaseException, made once per process (at import) and kept. A borrowed
/// reference, or null with the error set when it cannot be made.
PyObject* fault_type();

/// Raises the module's fault exception and writes the message to standard
/// error. An empty message gives an exception without arguments.
void raise_fault(std::string_view message, bool write_to_stderr = true);

/// Raises RuntimeError whose single argument is `text` (UTF-8; ill-formed
/// bytes become U+FFFD).
void raise_runtime_error(std::string_view text);

/// A new str from UTF-8 bytes; ill-formed bytes become U+FFFD.
PyObject* new_str(std::string_view text);

/// Runs `body` (returning a new reference or null with an exception set) and
/// turns any C++ exception escaping it into the fault exception.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    raise_fault(e.what());
  } catch (...) {
    raise_fault({});
  }
  return nullptr;
}

}  // namespace zevra::py
