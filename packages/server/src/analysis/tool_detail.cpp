/*
 * Builds a short display line for a tool call from its JSON arguments. Known tool names choose
 * which text member to show and a prefix. Long commands and URLs are shortened with
 * cut_with_ellipsis. Any other tool shows the first 60 characters of its compact argument JSON.
 */
#include "analysis/tool_detail.hpp"

#include "analysis/entry_text.hpp"

namespace zevra::server::sessions {

namespace {

// The text member `key` of the arguments, or "?".
std::string_view text_member(const sdk::Json& args, std::string_view key) {
  if (const sdk::Json* m = sdk::find_member(args, key)) {
    if (auto s = sdk::read_string(*m)) return *s;
  }
  // Used when the member is missing or is not a text.
  return "?";
}

// The first `count` characters of a well-formed UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t count) {
  const char* p = s.data();
  const char* const end = p + s.size();
  // Each decode step advances p by the bytes of one character. The loop stops after count
  // characters or at the end.
  for (std::size_t i = 0; i < count && p < end; ++i) {
    char32_t cp;
    p += sdk::detail::decode_utf8(p, end, cp);
  }
  // The cut falls on a character boundary, so multi-byte characters are never split.
  return s.substr(0, static_cast<std::size_t>(p - s.data()));
}

}  // namespace

std::string format_tool_detail(std::string_view tool, const sdk::Json& args) {
  std::string out;
  if (tool == "Read") {
    out = "Read ";
    out += text_member(args, "file_path");
  } else if (tool == "Edit" || tool == "Write") {
    out = tool;
    out += " → ";
    out += text_member(args, "file_path");
  } else if (tool == "Bash" || tool == "PowerShell") {
    out = "$ ";
    // Commands are shortened to 80 characters.
    out += cut_with_ellipsis(text_member(args, "command"), 80);
  } else if (tool == "Grep") {
    out = "grep: ";
    out += text_member(args, "pattern");
  } else if (tool == "Glob") {
    out = "glob: ";
    out += text_member(args, "pattern");
  } else if (tool == "WebFetch" || tool == "WebSearch") {
    out = tool;
    out += ": ";
    // A "url" member decides even when it is not a text.
    const sdk::Json* m = sdk::find_member(args, "url");
    // "query" is read only when there is no "url" member at all.
    if (m == nullptr) m = sdk::find_member(args, "query");
    const std::optional<std::string_view> text = m ? sdk::read_string(*m) : std::nullopt;
    out += text ? cut_with_ellipsis(*text, 60) : std::string("?");
  } else {
    out = tool;
    out += ": ";
    // A plain cut with no ellipsis.
    out += first_chars(sdk::to_json_text(args), 60);
  }
  return out;
}

}  // namespace zevra::server::sessions
