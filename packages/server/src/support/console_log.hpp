#pragma once
// The server's console: plain printed lines and the log formatter.
//
// Both write to the file descriptor directly (not through any buffered stream
// of the host process), one whole line per write: log lines and printed lines
// to 1, printed error lines to 2. Log lines are compact: a
// UTC timestamp and the message, no level and no target; info and above;
// the timestamp dimmed with ANSI codes unless NO_COLOR is set non-empty.
//
// Lines carry outside text (session ids, agent classes, paths, error
// texts), so every printed line and log message is written through
// console_text: nothing a terminal acts on, or that reorders what it shows,
// reaches the console raw.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/fwd.h>

#include "zevra/sdk/time.hpp"

namespace zevra::server {

/// `text` made safe for one console line: every character that must not
/// reach a terminal raw (sdk::is_terminal_control: C0 controls, DEL, C1
/// controls, format controls such as the bidirectional marks, embeddings,
/// overrides and isolates, the line and paragraph separators; not the
/// zero-width non-joiner and joiner, which are text) written as
/// JSON writes an escaped character (\n, \t, \r, \b, \f, otherwise \u and
/// four hex digits, as \u001b, \u009b, \u200e, \u2028); ill-formed UTF-8
/// replaced by U+FFFD as the JSON writer does; everything else unchanged.
std::string console_text(std::string_view text);

/// Writes `text` (through console_text) and a line break to standard output
/// at once.
void print_line(std::string_view text);
/// Writes `text` (through console_text) and a line break to standard error
/// at once.
void print_error_line(std::string_view text);

/// One console log line (with its line break); the message goes through
/// console_text.
std::string format_console_line(sdk::Timestamp when, std::string_view message, bool colour);

/// Installs the console formatter as the process-wide default logger, once
/// per process; false (and nothing changes) when it is installed already.
bool install_console_logging();

/// The logger of one module target ("zevra_server", "zevra_server::hooks"):
/// it writes through the console formatter once that is installed and
/// discards events before.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

}  // namespace zevra::server
