// Console and log lines: outside text never reaches the terminal with
// characters it acts on (C0, DEL, C1 controls), with bidirectional controls
// that reorder what it shows, or as ill-formed UTF-8.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "session/store.hpp"
#include "support/console_log.hpp"

#include "file_test_support.hpp"
#include "ingest_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::CapturedStdout;
using testing_support::TempDir;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(ConsoleText, EscapesControlsAndBidiAndReplacesBadBytes) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"printable ASCII stays", "id-1 ~!\"\\", "id-1 ~!\"\\"},
      {"C0 as JSON writes it", "\x01\x1b[31m\x1f", "\\u0001\\u001b[31m\\u001f"},
      {"NUL", std::string("a\0b", 3), "a\\u0000b"},
      {"short escapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"DEL", "\x7f", "\\u007f"},
      {"C1 first, U+0080", "\xC2\x80", "\\u0080"},
      {"CSI, U+009B", "a\xC2\x9B" "2J", "a\\u009b2J"},
      {"C1 last, U+009F", "\xC2\x9F", "\\u009f"},
      {"U+00A0 after the C1 range stays", "\xC2\xA0", "\xC2\xA0"},
      {"LRE, U+202A", "\xE2\x80\xAA", "\\u202a"},
      {"RLO, U+202E", "x\xE2\x80\xAEy", "x\\u202ey"},
      {"LRI, U+2066", "\xE2\x81\xA6", "\\u2066"},
      {"PDI, U+2069", "\xE2\x81\xA9", "\\u2069"},
      {"U+202F after the overrides stays", "\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"other non-ASCII stays", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a real U+FFFD stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a lone 8-bit CSI byte", "a\x9B" "b", std::string("a") + kReplacement + "b"},
      {"an invalid byte", "\xFF", kReplacement},
      {"a cut sequence", "\xE2\x80", kReplacement},
      {"an overlong CSI", "\xC0\x9B", std::string(kReplacement) + kReplacement},
      {"an encoded surrogate", "\xED\xA0\x80", std::string(kReplacement) + kReplacement + kReplacement},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(console_text(r.in), r.out);
    // The log formatter writes the message the same way.
    const std::string line = format_console_line(sdk::Timestamp{0, 0}, r.in, false);
    EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z " + r.out + "\n");
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    out.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  return out;
}

bool holds_raw_controls(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return s.find("\xC2\x9B") != std::string_view::npos || s.find("\xE2\x80\xAE") != std::string_view::npos;
}

TEST(ConsoleText, SessionIdsLoggedByIngestAndPrintedLinesReachTheConsoleEscaped) {
  TempDir tmp;
  install_console_logging();
  App app = create_app(new_store(), HostPolicy{});
  std::string text;
  {
    CapturedStdout out(tmp.path() / "stdout.txt");
    testing_support::post(
        app, "/api/v1/ingest/event",
        std::string(R"({"sessionId":"a\u001b[2J\u009b31m\u202eb\nc","hookName":"Stop","agentClass":"x\u2066y"})"));
    print_line("printed \x1b]0;title\x07 \xC2\x9B" "1m \xFF");
    text = out.text();
  }
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  // A log line: the timestamp (dimmed or not, without a space), then the message.
  const std::string logged = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(logged,
            "Auto-created session from ingest event session_id=\"a\\u001b[2J\\u009b31m\\u202eb\\nc\" "
            "agent_class=\"x\\u2066y\"");
  EXPECT_EQ(lines[1], std::string("printed \\u001b]0;title\\u0007 \\u009b1m ") + kReplacement);
  for (const std::string& m : {logged, lines[1]}) EXPECT_FALSE(holds_raw_controls(m)) << m;
}

}  // namespace
}  // namespace zevra::server
