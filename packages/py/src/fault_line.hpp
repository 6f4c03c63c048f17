#pragma once
// The line the module writes to standard error when a fault leaves a call.

#include <string>
#include <string_view>

namespace zevra::py {

/// "_zevra_sdk: internal fault" and, for a non-empty message, ": " and the
/// message with every terminal control escaped as the server's console
/// escapes it; then a line break.
std::string fault_line(std::string_view message);

/// Writes fault_line(message) to standard error at once; a failure while
/// writing (out of memory) writes nothing.
void write_fault_line(std::string_view message) noexcept;

}  // namespace zevra::py
