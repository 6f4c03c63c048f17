#include "fault_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zevra::py {
namespace {

// The fault line carries the text of a C++ exception, which may hold outside
// text; what reaches standard error is one line with the controls escaped.
TEST(FaultLine, StandardErrorGetsOneLineWithControlsEscaped) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"", "_zevra_sdk: internal fault\n"},
      {"plain", "_zevra_sdk: internal fault: plain\n"},
      {"Pre\x1b[2JToolUse", "_zevra_sdk: internal fault: Pre\\u001b[2JToolUse\n"},
      {"a\nb\r\tc", "_zevra_sdk: internal fault: a\\nb\\r\\tc\n"},
      {std::string("nul\0", 4) + "\x7f", "_zevra_sdk: internal fault: nul\\u0000\\u007f\n"},
      {"csi \xC2\x9B" "2J, rlo \xE2\x80\xAE, ls \xE2\x80\xA8",
       "_zevra_sdk: internal fault: csi \\u009b2J, rlo \\u202e, ls \\u2028\n"},
      {"bad \xFF byte", "_zevra_sdk: internal fault: bad \xEF\xBF\xBD byte\n"},
      {"caf\xC3\xA9 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
       "_zevra_sdk: internal fault: caf\xC3\xA9 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fault_line(c.message), c.line);
    testing::internal::CaptureStderr();
    write_fault_line(c.message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
}  // namespace zevra::py
