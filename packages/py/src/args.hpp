#pragma once
// Conversion of Python arguments to C++ values.

#include "py_ref.hpp"

#include <cstdint>
#include <string_view>

namespace zevra::py {

/// Reads a str (or subclass) as UTF-8. The view points into the str object and
/// stays valid while the caller holds the argument. False with an exception set
/// on failure: TypeError "argument '<name>': ..." for a non-str, the encoder's
/// UnicodeEncodeError for a lone surrogate.
bool convert_str(PyObject* obj, const char* name, std::string_view& out);

/// Reads an integer through the integer protocol into 0..max. False with an
/// exception set: OverflowError "out of range integral type conversion
/// attempted" outside 0..max, CPython's own OverflowError beyond a C long,
/// TypeError "argument '<name>': ..." for an object without the protocol.
bool convert_unsigned(PyObject* obj, const char* name, unsigned long max, unsigned long& out);

bool convert_u32(PyObject* obj, const char* name, std::uint32_t& out);
bool convert_u16(PyObject* obj, const char* name, std::uint16_t& out);

}  // namespace zevra::py
