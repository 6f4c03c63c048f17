// Console, log and error lines: outside text never reaches the terminal with
// characters it acts on (C0, DEL, C1 controls), with format controls such as
// the bidirectional marks and overrides that reorder what it shows, with
// line or paragraph separators, or as ill-formed UTF-8.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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

// The UTF-8 form of U+FFFD, which each ill-formed stretch of input becomes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// in is the outside text and out its expected console form.
struct Row {
  const char* name;
  std::string in;
  std::string out;
};

// Outside text and its console form.
std::vector<Row> escape_rows() {
  // Controls and the listed format characters become JSON-style escapes with lowercase hex, and
  // code points above U+FFFF become a UTF-16 surrogate pair. A cut sequence gives one replacement,
  // but an overlong or surrogate encoding gives one per byte: C0 9B gives two and ED A0 80 gives
  // three.
  return {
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
      {"LRM, U+200E", "a\xE2\x80\x8E" "b", "a\\u200eb"},
      {"RLM, U+200F", "\xE2\x80\x8F", "\\u200f"},
      {"ALM, U+061C", "\xD8\x9C", "\\u061c"},
      {"line separator, U+2028", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"paragraph separator, U+2029", "\xE2\x80\xA9", "\\u2029"},
      {"soft hyphen, U+00AD", "\xC2\xAD", "\\u00ad"},
      {"zero-width space, U+200B", "\xE2\x80\x8B", "\\u200b"},
      {"word joiner, U+2060", "\xE2\x81\xA0", "\\u2060"},
      // The non-joiner and joiner are text: a Persian word, a Devanagari
      // half form and an emoji family keep them.
      {"zero-width non-joiner, U+200C, stays", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85",
       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85"},
      {"zero-width joiner, U+200D, stays", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7",
       "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7"},
      {"an emoji family stays", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
      {"BOM, U+FEFF", "\xEF\xBB\xBF", "\\ufeff"},
      {"tag, U+E0001, as its UTF-16 pair", "\xF3\xA0\x80\x81", "\\udb40\\udc01"},
      {"a combining accent stays", "e\xCC\x81", "e\xCC\x81"},
      {"private use stays", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"U+202F after the overrides stays", "\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"other non-ASCII stays", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a real U+FFFD stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a lone 8-bit CSI byte", "a\x9B" "b", std::string("a") + kReplacement + "b"},
      {"an invalid byte", "\xFF", kReplacement},
      {"a cut sequence", "\xE2\x80", kReplacement},
      {"an overlong CSI", "\xC0\x9B", std::string(kReplacement) + kReplacement},
      {"an encoded surrogate", "\xED\xA0\x80", std::string(kReplacement) + kReplacement + kReplacement},
  };
}

// Each row is checked both through console_text and through the full log line.
TEST(ConsoleText, EscapesControlsAndBidiAndReplacesBadBytes) {
  for (const Row& r : escape_rows()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(console_text(r.in), r.out);
    // The log formatter writes the message the same way.
    const std::string line = format_console_line(sdk::Timestamp{0, 0}, r.in, false);
    // A zero timestamp prints with microseconds and a trailing Z, then one space, the escaped
    // message and a newline.
    EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z " + r.out + "\n");
  }
}

// Sends one file descriptor to a file for the life of the object.
class CapturedFd {
 public:
  // Flushing every C stream first keeps output buffered before the capture out of the file. The
  // original descriptor is saved with dup, and dup2 points fd at the truncated file. The extra
  // descriptor is then closed because fd now refers to the file.
  CapturedFd(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int to = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(to, fd_);
    ::close(to);
  }
  // Flushing again before dup2 makes buffered output land in the file rather than on the restored
  // terminal.
  ~CapturedFd() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;
  std::string text() const { return testing_support::read_text(file_); }

 private:
  int fd_;
  std::filesystem::path file_;
  // Stays -1 only until the constructor stores the dup of fd.
  int saved_ = -1;
};

// Splits on '\n' without keeping a final empty piece: "a\n\nb\n" gives {"a", "", "b"}.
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

// True for any raw byte below 0x20 or DEL, or for the UTF-8 of U+009B or U+202E.
bool holds_raw_controls(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return s.find("\xC2\x9B") != std::string_view::npos || s.find("\xE2\x80\xAE") != std::string_view::npos;
}

// Printed lines on standard output and error lines on standard error are
// escaped like log lines: one line per text, each its console form.
TEST(ConsoleText, PrintedAndErrorLinesAreEscapedLikeLogLines) {
  TempDir tmp;
  const std::vector<Row> rows = escape_rows();
  std::string out_text;
  std::string err_text;
  {
    // Both streams are restored when this scope ends, before the assertions below, so failure
    // messages reach the real terminal.
    CapturedFd out(1, tmp.path() / "stdout.txt");
    CapturedFd err(2, tmp.path() / "stderr.txt");
    for (const Row& r : rows) {
      print_line(r.in);
      print_error_line(r.in);
    }
    out_text = out.text();
    err_text = err.text();
  }
  const std::vector<std::string> out_lines = lines_of(out_text);
  const std::vector<std::string> err_lines = lines_of(err_text);
  // Each input must give exactly one line; an unescaped newline from the "short escapes" row would
  // add one and fail these counts.
  ASSERT_EQ(out_lines.size(), rows.size()) << out_text;
  ASSERT_EQ(err_lines.size(), rows.size()) << err_text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(out_lines[i], rows[i].out);
    EXPECT_EQ(err_lines[i], rows[i].out);
  }
}

TEST(ConsoleText, SessionIdsLoggedByIngestAndPrintedLinesReachTheConsoleEscaped) {
  TempDir tmp;
  // Console logging is installed so that the ingest route's log line reaches the captured standard
  // output through the console formatter.
  install_console_logging();
  App app = create_app(new_store(), HostPolicy{});
  std::string text;
  {
    CapturedStdout out(tmp.path() / "stdout.txt");
    testing_support::post(
        app, "/api/v1/ingest/event",
        std::string(R"({"sessionId":"a\u001b[2J\u009b31m\u202eb\nc","hookName":"Stop","agentClass":"x\u2066y"})"));
    // Mixes an OSC title sequence ended by BEL, a two-byte C1 CSI and an invalid 0xFF byte.
    print_line("printed \x1b]0;title\x07 \xC2\x9B" "1m \xFF");
    text = out.text();
  }
  const std::vector<std::string> lines = lines_of(text);
  // Two lines only, the log line and the printed one, which shows that the newline inside the
  // session id was escaped.
  ASSERT_EQ(lines.size(), 2u) << text;
  // A log line: the timestamp (dimmed or not, without a space), then the message.
  const std::string logged = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(logged,
            "Auto-created session from ingest event session_id=\"a\\u001b[2J\\u009b31m\\u202eb\\nc\" "
            "agent_class=\"x\\u2066y\"");
  EXPECT_EQ(lines[1], std::string("printed \\u001b]0;title\\u0007 \\u009b1m ") + kReplacement);
  // Checks the raw bytes directly, independent of the exact expected text above.
  for (const std::string& m : {logged, lines[1]}) EXPECT_FALSE(holds_raw_controls(m)) << m;
}

}  // namespace
}  // namespace zevra::server
