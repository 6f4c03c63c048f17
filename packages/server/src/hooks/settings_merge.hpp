#pragma once
// Registration of the hook commands in the coding agent's settings file
// (.claude/settings.json), as a pure function over the file's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::server::hooks {

struct SettingsMerge {
  enum class Outcome {
    Changed,    ///< write `text` to the file
    Unchanged,  ///< every event is registered already: leave the file as it is
    Refused,    ///< the file cannot be merged into: leave it untouched
  };
  Outcome outcome = Outcome::Unchanged;
  /// The new file text (Changed only): two-space indented JSON, no newline
  /// at the end. The keys the file held keep their order; the keys added
  /// come after them, in ascending byte order (a file made from nothing has
  /// them all sorted). A byte-order mark and CR LF line ends are kept.
  std::string text;
  /// Why the file was refused, or which events were skipped for their shape.
  std::vector<std::string> problems;
};

/// Registers `commands` (one hook entry each, in order) for every hook event
/// in the settings text (nullopt: no file yet, start from an empty object).
///
/// For each event the first group whose "matcher" is the empty text gets the
/// entries appended, unless one of its commands already holds "zevra"; with
/// no such group, a new group is appended. Other programs' settings and
/// hooks are kept, numbers and lone surrogate escapes with the very text
/// they were written with (see read_settings_json). A text that is not JSON, an object holding a key
/// twice, a top level that is neither an object nor null, or a "hooks" that
/// is not an object refuses the whole file; an event whose value is not a list, or whose group's "hooks" is not
/// a list, is skipped (a group without "hooks" gets one).
SettingsMerge merge_hook_settings(std::optional<std::string_view> current, const std::vector<std::string>& commands);

}  // namespace zevra::server::hooks
