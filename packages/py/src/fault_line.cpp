#include "fault_line.hpp"

#include <cstdio>

#include "zevra/sdk/text.hpp"

namespace zevra::py {

std::string fault_line(std::string_view message) {
  std::string line = "_zevra_sdk: internal fault";
  if (!message.empty()) {
    line += ": ";
    sdk::append_escaped(line, message, sdk::EscapeForm::json);  // no control reaches the terminal raw
  }
  line += '\n';
  return line;
}

void write_fault_line(std::string_view message) noexcept {
  try {
    const std::string line = fault_line(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory while reporting: the exception raised in Python still carries the text.
  }
}

}  // namespace zevra::py
