// The hook commands and their registration in the coding agent's settings
// file, over settings texts as users have them.

#include "hooks/settings_merge.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/hook_commands.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::hooks {
namespace {

// `text` with every `what` replaced by `with`.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that holds the searched text is
  // not replaced again. Replacing "@" by "\"@\"" steps past the three new bytes instead of finding
  // the inner "@" again and looping.
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

using sdk::Json;
using Outcome = SettingsMerge::Outcome;

// What this platform registers: the Node.js command alone.
const std::vector<std::string> kCommands = {hook_commands("/h/.zevra", 3000).node};

// Replaces $N in a JSON text by the Node.js entry.
Json with_entries(std::string text) {
  // The entry as the merge writes it for kCommands. Expected lists spell it as $N to stay short.
  const std::string node = R"({"type":"command","command":"node /h/.zevra/observe_hook.mjs --port 3000"})";
  // Each search starts again from the front, and the loop ends because the inserted entry holds no
  // "$N".
  for (std::size_t at; (at = text.find("$N")) != std::string::npos;) text.replace(at, 2, node);
  auto parsed = sdk::parse_json(text);
  // A table text that fails to parse is reported together with the text, and the comparison then
  // runs against a null Json.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Json());
}

// --- commands ---------------------------------------------------------------

TEST(HookCommands, PlainFoldersAreWrittenAsTheyAreAndOthersQuoted) {
  struct Case {
    std::string folder;
    std::string node;
    std::string powershell;
  };
  // Plain folders of letters, digits, slashes, dots, underscores and a drive colon are written
  // bare. A space, a non-ASCII byte or shell-special characters put the whole path in double
  // quotes. Inside those quotes, $, backtick and double quote each gain a backslash, while a
  // single quote stays as it is. The Node.js and PowerShell commands quote and escape a folder the
  // same way.
  const std::vector<Case> cases = {
      {"/home/dev/.zevra", "node /home/dev/.zevra/observe_hook.mjs --port 3000",
       "powershell -NoProfile -ExecutionPolicy Bypass -File /home/dev/.zevra/observe_hook.ps1 -Port 3000"},
      {"C:/Users/dev_1/.zevra", "node C:/Users/dev_1/.zevra/observe_hook.mjs --port 3000",
       "powershell -NoProfile -ExecutionPolicy Bypass -File C:/Users/dev_1/.zevra/observe_hook.ps1 -Port 3000"},
      {"./.zevra", "node ./.zevra/observe_hook.mjs --port 3000",
       "powershell -NoProfile -ExecutionPolicy Bypass -File ./.zevra/observe_hook.ps1 -Port 3000"},
      {"/home/John Smith/.zevra", R"(node "/home/John Smith/.zevra/observe_hook.mjs" --port 3000)",
       R"(powershell -NoProfile -ExecutionPolicy Bypass -File "/home/John Smith/.zevra/observe_hook.ps1" -Port 3000)"},
      {"/home/a$b`c\"d'e/.zevra", R"(node "/home/a\$b\`c\"d'e/.zevra/observe_hook.mjs" --port 3000)",
       R"(powershell -NoProfile -ExecutionPolicy Bypass -File "/home/a\$b\`c\"d'e/.zevra/observe_hook.ps1" -Port 3000)"},
      {"/home/jos\xC3\xA9/.zevra", "node \"/home/jos\xC3\xA9/.zevra/observe_hook.mjs\" --port 3000",
       "powershell -NoProfile -ExecutionPolicy Bypass -File \"/home/jos\xC3\xA9/.zevra/observe_hook.ps1\" -Port 3000"},
  };
  for (const auto& c : cases) {
    // The folder is streamed with each failure so that the failing case is named.
    const HookCommands got = hook_commands(c.folder, 3000);
    EXPECT_EQ(got.node, c.node) << c.folder;
    EXPECT_EQ(got.powershell, c.powershell) << c.folder;
  }
  // The port is written in plain decimal up to the largest 16-bit value, 65535.
  EXPECT_EQ(hook_commands("/h/.zevra", 65535).node, "node /h/.zevra/observe_hook.mjs --port 65535");
}

TEST(HookCommands, OnlyTheNodeCommandIsRegisteredOffWindows) {
  const HookCommands commands = hook_commands("/h/.zevra", 3000);
#ifdef _WIN32
  // On Windows both commands are registered, the Node.js one first.
  EXPECT_EQ(registered_commands(commands), (std::vector<std::string>{commands.node, commands.powershell}));
#else
  EXPECT_EQ(registered_commands(commands), std::vector<std::string>{commands.node});
#endif
}

TEST(HookCommands, FolderTextUsesForwardSlashesOnly) {
  // A backslashed Windows-style folder must come out with forward slashes, whichever separator the
  // platform's path puts before the appended folder. A relative "." stays relative.
  EXPECT_EQ(hook_folder_text(std::filesystem::path("C:\\Users\\dev") / ".zevra"), "C:/Users/dev/.zevra");
  EXPECT_EQ(hook_folder_text(std::filesystem::path(".") / ".zevra"), "./.zevra");
  EXPECT_EQ(hook_folder_text(std::filesystem::path("/home/dev") / ".zevra"), "/home/dev/.zevra");
}

// --- merges -----------------------------------------------------------------

TEST(SettingsMerge, FreshFileHasTheExactLayout) {
  // No file at all is given as nullopt. The merge then writes a whole new settings text, reported
  // as Changed with no problems.
  const SettingsMerge m = merge_hook_settings(std::nullopt, kCommands);
  ASSERT_EQ(m.outcome, Outcome::Changed);
  EXPECT_TRUE(m.problems.empty());
  // One event's group as written at six spaces of indent. Keys come in ascending order, so
  // "command" precedes "type" and "hooks" precedes "matcher", and the matcher is an empty text.
  const std::string group =
      "      {\n"
      "        \"hooks\": [\n"
      "          {\n"
      "            \"command\": \"node /h/.zevra/observe_hook.mjs --port 3000\",\n"
      "            \"type\": \"command\"\n"
      "          }\n"
      "        ],\n"
      "        \"matcher\": \"\"\n"
      "      }\n";
  // The expected events in ascending byte order. "PostToolUse" precedes "PostToolUseFailure"
  // because a prefix sorts first.
  const std::vector<std::string> sorted = {
      "Notification", "PostCompact", "PostToolUse",  "PostToolUseFailure", "PreCompact",   "PreToolUse",
      "SessionEnd",   "SessionStart", "Stop",        "SubagentStart",      "SubagentStop", "UserPromptSubmit"};
  std::string expected = "{\n  \"hooks\": {\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    expected += "    \"" + sorted[i] + "\": [\n" + group + "    ]";
    // Every event but the last is followed by a comma, so the twelfth entry gets the newline
    // alone.
    expected += i + 1 < sorted.size() ? ",\n" : "\n";
  }
  // The text ends at the closing brace with no newline after it.
  expected += "  }\n}";
  EXPECT_EQ(m.text, expected);
}

TEST(SettingsMerge, TableOfExistingFiles) {
  struct Case {
    std::string name;
    std::string input;
    Outcome outcome;
    // Expected lists of named events ($N: our entry); every other
    // event must hold just our fresh group.
    std::map<std::string, std::string> events;
    // Words that each expected problem text must hold, in order.
    std::vector<std::string> problems;
  };
  // The group a merge adds to an event that has no empty-matcher group to join.
  const std::string fresh = R"([{"hooks":[$N],"matcher":""}])";
  // Our entry is appended into the first group whose matcher is exactly the empty text, and a
  // group without hooks gets a list. Otherwise a new group goes at the end. An event that is not a
  // list, or whose chosen group's hooks are not a list, is left as it is and named in a problem.
  // Unparsable or non-object input, a repeated key at any depth, nesting deeper than 1000 and a
  // non-object "hooks" are refused.
  const std::vector<Case> cases = {
      {"empty object", "{}", Outcome::Changed, {}, {}},
      {"null becomes an object holding only hooks", "null", Outcome::Changed, {}, {}},
      {"other keys survive", R"({"theme":"dark","env":{"B":"1","A":[1,2.5,null]},"model":"opus"})",
       Outcome::Changed, {}, {}},
      {"foreign hook in the empty-matcher group: ours appended inside it",
       R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[{"type":"command","command":"lint.sh","timeout":5}]}]}})",
       Outcome::Changed,
       {{"PreToolUse", R"([{"matcher":"","hooks":[{"type":"command","command":"lint.sh","timeout":5},$N]}])"}},
       {}},
      {"only a Bash group: a new group after it",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"guard"}]}]}})",
       Outcome::Changed,
       {{"PreToolUse", R"([{"matcher":"Bash","hooks":[{"type":"command","command":"guard"}]},
                          {"matcher":"","hooks":[$N]}])"}},
       {}},
      {"two empty-matcher groups: only the first is filled",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[]},{"matcher":"","hooks":[{"type":"command","command":"x"}]}]}})",
       Outcome::Changed,
       {{"Stop", R"([{"matcher":"","hooks":[$N]},{"matcher":"","hooks":[{"type":"command","command":"x"}]}])"}},
       {}},
      {"any command holding zevra counts as registered, whatever its port",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"/opt/zevra-tools/run --port 1"}]}]}})",
       Outcome::Changed,
       {{"Stop", R"([{"matcher":"","hooks":[{"type":"command","command":"/opt/zevra-tools/run --port 1"}]}])"}},
       {}},
      {"entries that are not groups, or whose matcher is not an empty text, are passed over",
       R"({"hooks":{"Stop":[7,"x",{"hooks":[]},{"matcher":null,"hooks":[]},{"matcher":5,"hooks":[]}]}})",
       Outcome::Changed,
       {{"Stop", R"([7,"x",{"hooks":[]},{"matcher":null,"hooks":[]},{"matcher":5,"hooks":[]},
                    {"matcher":"","hooks":[$N]}])"}},
       {}},
      {"a zevra word outside a command text does not count",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"zevra","command":5},"zevra"]}]}})", Outcome::Changed,
       {{"Stop", R"([{"matcher":"","hooks":[{"type":"zevra","command":5},"zevra",$N]}])"}},
       {}},
      {"a group without hooks gets them", R"({"hooks":{"Stop":[{"matcher":""}]}})", Outcome::Changed,
       {{"Stop", R"([{"matcher":"","hooks":[$N]}])"}},
       {}},
      {"an event that is not a list is skipped, the others registered",
       R"({"hooks":{"PreToolUse":{"matcher":""},"Stop":"x"}})", Outcome::Changed,
       {{"PreToolUse", R"({"matcher":""})"}, {"Stop", R"("x")"}},
       {"PreToolUse", "Stop"}},
      {"a group whose hooks are not a list is skipped",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":{"a":1}}]}})", Outcome::Changed,
       {{"Stop", R"([{"matcher":"","hooks":{"a":1}}])"}},
       {"Stop"}},
      {"events outside the list are kept", R"({"hooks":{"Custom":[{"matcher":"","hooks":[]}]}})", Outcome::Changed,
       {{"Custom", R"([{"matcher":"","hooks":[]}])"}},
       {}},
      {"not JSON", "{\"hooks\": {", Outcome::Refused, {}, {"not valid JSON"}},
      {"empty text", "", Outcome::Refused, {}, {"not valid JSON"}},
      {"trailing garbage", "{} x", Outcome::Refused, {}, {"not valid JSON"}},
      {"invalid UTF-8", "{\"theme\":\"\xC3\x28\"}", Outcome::Refused, {}, {"not valid JSON"}},
      {"top-level list", "[1]", Outcome::Refused, {}, {"not a JSON object"}},
      {"top-level text", "\"x\"", Outcome::Refused, {}, {"not a JSON object"}},
      {"top-level number", "3", Outcome::Refused, {}, {"not a JSON object"}},
      {"a number beyond the doubles written wrongly", R"({"limit":01e400})", Outcome::Refused, {}, {"not valid JSON"}},
      {"a number beyond the doubles and more", R"({"limit":1e400.5})", Outcome::Refused, {}, {"not valid JSON"}},
      {"a surrogate escape cut short", R"({"theme":"\ud80"})", Outcome::Refused, {}, {"not valid JSON"}},
      {"a private use character of plane 16 is kept", R"({"theme":"\udbc0\udc00 \udbdf\udfff"})",
       Outcome::Changed, {}, {}},
      {"a private use character of plane 16 beside a lone surrogate escape",
       R"({"theme":"\udbc0\udc00","x":"\ud800"})", Outcome::Refused, {}, {"U+100000..U+107FFF"}},
      {"a key held twice", R"({"theme":"dark","theme":"light"})", Outcome::Refused, {},
       {"holds the key \"theme\" twice"}},
      {"a key held twice, apart", R"({"b":1,"theme":"dark","a":2,"c":[],"theme":"light","d":3})", Outcome::Refused,
       {}, {"holds the key \"theme\" twice"}},
      {"a key held twice deeper down", R"({"hooks":{},"env":{"A":"1","B":[{"x":1,"x":1}]}})", Outcome::Refused, {},
       {"holds the key \"x\" twice"}},
      {"nested too deep", std::string(1001, '[') + std::string(1001, ']'), Outcome::Refused, {}, {"deeper than 1000"}},
      {"hooks is a list", R"({"hooks":[]})", Outcome::Refused, {}, {"\"hooks\" value is not an object"}},
      {"hooks is null", R"({"hooks":null})", Outcome::Refused, {}, {"\"hooks\" value is not an object"}},
  };
  for (const auto& c : cases) {
    // Names the case in every failure message below.
    SCOPED_TRACE(c.name);
    const SettingsMerge m = merge_hook_settings(c.input, kCommands);
    // A wrong outcome stops this case, because the checks below assume the matching kind of
    // result.
    ASSERT_EQ(m.outcome, c.outcome);
    ASSERT_EQ(m.problems.size(), c.problems.size());
    for (std::size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_NE(m.problems[i].find(c.problems[i]), std::string::npos) << m.problems[i];
    // Refused results carry no text, so nothing would be written for them.
    if (c.outcome != Outcome::Changed) {
      EXPECT_TRUE(m.text.empty());
      continue;
    }

    auto out = sdk::parse_json(m.text);
    ASSERT_TRUE(out);
    // Re-dumping with an order-keeping JSON type at two-space indent must give back the same
    // bytes. This shows the merge kept key order and used exactly that layout.
    EXPECT_EQ(m.text, nlohmann::ordered_json::parse(m.text).dump(2)) << "not in the two-space layout";
    // No trailing newline, as in the fresh-file layout.
    EXPECT_NE(m.text.back(), '\n');

    // Everything but "hooks" is the input's, unchanged.
    Json in = *sdk::parse_json(c.input);
    // A "null" input counts as an empty object, the object the merge turns it into.
    if (in.is_null()) in = Json::object();
    Json out_rest = *out;
    out_rest.erase("hooks");
    in.erase("hooks");
    // With "hooks" removed from both sides, everything else must be equal, nested values included.
    EXPECT_EQ(out_rest, in);

    const Json& hooks = (*out)["hooks"];
    // Each named event must hold exactly the expected list, with $N expanded to our entry.
    for (const auto& [event, list] : c.events) EXPECT_EQ(hooks.at(event), with_entries(list)) << event;
    // Every event of kHookEvents not named in the case must hold the fresh group alone. Named
    // events outside kHookEvents, like "Custom", are checked only through c.events.
    for (std::string_view event : kHookEvents) {
      if (c.events.count(std::string(event))) continue;
      EXPECT_EQ(hooks.at(std::string(event)), with_entries(fresh)) << event;
    }

    // A second start finds everything registered, on any port.
    for (std::uint16_t port : {3000, 3001}) {
      // Re-merging the written text must find nothing to do, with the command on port 3000 and on
      // 3001. A registration is therefore recognised regardless of its port.
      const SettingsMerge again = merge_hook_settings(m.text, {hook_commands("/h/.zevra", port).node});
      EXPECT_EQ(again.outcome, Outcome::Unchanged) << port;
    }
  }
}

// The file's keys keep their order at every level; added keys come after
// them, in ascending byte order.
TEST(SettingsMerge, KeysKeepTheOrderTheyStandIn) {
  // At every level the keys stand out of sorted order: "zeta" before "hooks", "Stop" before
  // "Custom", "Z" before "A", "y" before "b". The existing hook entry's keys run type, command,
  // async.
  const std::string input =
      R"({"zeta":1,"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x","async":true}],"matcher":""}],)"
      R"("Custom":[]},"env":{"Z":"1","A":"2"},"alpha":[{"y":1,"b":2}]})";
  const SettingsMerge m = merge_hook_settings(input, kCommands);
  ASSERT_EQ(m.outcome, Outcome::Changed);
  const std::string node = R"({"command":"node /h/.zevra/observe_hook.mjs --port 3000","type":"command"})";
  // Our entry is appended to the existing Stop group after the hand-written one. That entry keeps
  // its own key order, while ours is sorted.
  std::string hooks = R"({"Stop":[{"hooks":[{"type":"command","command":"x","async":true},)" + node +
                      R"(],"matcher":""}],"Custom":[])";
  // Events the file lacks are added after "Stop" and "Custom" in ascending byte order. Stop is
  // skipped because it already held an empty-matcher group.
  std::vector<std::string> added(kHookEvents.begin(), kHookEvents.end());
  std::sort(added.begin(), added.end());
  for (const std::string& event : added)
    if (event != "Stop") hooks += ",\"" + event + "\":[{\"hooks\":[" + node + "],\"matcher\":\"\"}]";
  hooks += "}";
  const std::string expected =
      R"({"zeta":1,"hooks":)" + hooks + R"(,"env":{"Z":"1","A":"2"},"alpha":[{"y":1,"b":2}]})";
  // A compact dump of an order-keeping parse shows the key order without the layout.
  EXPECT_EQ(nlohmann::ordered_json::parse(m.text).dump(), expected);

  // A file without "hooks" gets it last.
  const SettingsMerge added_hooks = merge_hook_settings(R"({"zeta":1,"alpha":2})", kCommands);
  ASSERT_EQ(added_hooks.outcome, Outcome::Changed);
  // rfind from position 0 can only match at the front, so this is a starts-with check: "hooks"
  // must follow the existing keys.
  EXPECT_EQ(added_hooks.text.rfind("{\n  \"zeta\": 1,\n  \"alpha\": 2,\n  \"hooks\": {\n", 0), 0u) << added_hooks.text;
}

// A byte-order mark and CR LF line ends stay; the layout is otherwise the
// same, and a second start finds everything registered.
TEST(SettingsMerge, ByteOrderMarkAndLineEndsAreKept) {
  const std::string bom = "\xEF\xBB\xBF";
  // The layout from a one-line input is the reference every case must reproduce, give or take a
  // mark and CR LF.
  const std::string plain = merge_hook_settings(R"({"theme": "dark"})", kCommands).text;
  ASSERT_EQ(plain.find('\r'), std::string::npos);
  std::string crlf_text;
  // The CR LF reference replaces each LF of the plain one by CR LF.
  for (char c : plain) crlf_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  // An input whose line ends are CR LF, even without one at the end, gets CR LF throughout. A
  // final line end in the input is not carried over, as the LF case shows.
  const std::vector<Case> cases = {
      {"one line", R"({"theme": "dark"})", plain},
      {"LF", "{\n  \"theme\": \"dark\"\n}\n", plain},
      {"CR LF", "{\r\n  \"theme\": \"dark\"\r\n}\r\n", crlf_text},
      {"CR LF without one at the end", "{\r\n  \"theme\": \"dark\"}", crlf_text},
      {"a byte-order mark", bom + R"({"theme": "dark"})", bom + plain},
      {"a byte-order mark and CR LF", bom + "{\r\n\"theme\": \"dark\"\r\n}", bom + crlf_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsMerge m = merge_hook_settings(c.input, kCommands);
    ASSERT_EQ(m.outcome, Outcome::Changed);
    EXPECT_EQ(m.text, c.expected);
    // Neither the mark nor CR LF may hide the registration from a second merge.
    EXPECT_EQ(merge_hook_settings(m.text, kCommands).outcome, Outcome::Unchanged);
  }
  // The parser would pass over a second mark too, which would then be lost.
  const SettingsMerge twice = merge_hook_settings(bom + bom + "{}", kCommands);
  EXPECT_EQ(twice.outcome, Outcome::Refused);
}

TEST(SettingsMerge, SeveralCommandsAreRegisteredInTheirOrder) {
  // The Windows registration: the Node.js command, then the PowerShell one.
  const HookCommands c = hook_commands("/h/.zevra", 3000);
  const SettingsMerge m = merge_hook_settings(
      R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"lint.sh"}]}]}})",
      {c.node, c.powershell});
  ASSERT_EQ(m.outcome, Outcome::Changed);
  auto out = sdk::parse_json(m.text);
  ASSERT_TRUE(out);
  // Collects the command text of every entry of every group of `event`, in order. An entry without
  // a command counts as an empty text.
  auto commands = [&](const std::string& event) {
    std::vector<std::string> got;
    for (const Json& group : (*out)["hooks"][event])
      for (const Json& entry : group["hooks"]) got.push_back(entry.value("command", ""));
    return got;
  };
  // Both commands are appended after the existing entry, in the order given.
  EXPECT_EQ(commands("Stop"), (std::vector<std::string>{"lint.sh", c.node, c.powershell}));
  // An event the file lacked gets both, in the same order.
  EXPECT_EQ(commands("PreToolUse"), (std::vector<std::string>{c.node, c.powershell}));
}

TEST(SettingsMerge, RegisteredFileIsLeftAloneEvenWhenNotInOurLayout) {
  // Written by hand: unsorted, other indentation, a trailing newline.
  std::string text = "{\"theme\": \"dark\", \"hooks\": {";
  // Events are joined by ", ", with nothing before the first.
  for (std::size_t i = 0; i < kHookEvents.size(); ++i) {
    text += (i ? ", \"" : "\"") + std::string(kHookEvents[i]) +
            "\": [{\"matcher\": \"\", \"hooks\": [{\"type\": \"command\", \"command\": \"node ~/.zevra/x.mjs\"}]}]";
  }
  text += "}}\n";
  // Every event already holds a command the merge counts as registered. The result is Unchanged
  // with no text, and the hand-written layout is not rewritten.
  const SettingsMerge m = merge_hook_settings(text, kCommands);
  EXPECT_EQ(m.outcome, Outcome::Unchanged);
  EXPECT_TRUE(m.text.empty());
}

// Registers into `shape` with each of `values` where its markers (@) stand:
// the values must come out exactly where quoted markers do in the same file,
// and once registered, the file is left as it is.
void expect_values_kept_as_written(const std::string& shape, const std::vector<std::string>& values) {
  // Quoting each marker makes a valid file whose written layout shows where the values must land.
  const SettingsMerge layout = merge_hook_settings(replace_all(shape, "@", "\"@\""), kCommands);
  ASSERT_EQ(layout.outcome, Outcome::Changed);
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    // The raw values take the markers' places, so the shape is parsed with them as written.
    const SettingsMerge m = merge_hook_settings(replace_all(shape, "@", value), kCommands);
    ASSERT_EQ(m.outcome, Outcome::Changed);
    ASSERT_TRUE(m.problems.empty());
    // Swapping the quoted markers in the layout for the value gives the exact expected text. For
    // 1.50, each "@" of the layout must read 1.50, not 1.5.
    EXPECT_EQ(m.text, replace_all(layout.text, "\"@\"", value));
    // The written text must itself count as registered.
    EXPECT_EQ(merge_hook_settings(m.text, kCommands).outcome, Outcome::Unchanged);
  }
}

TEST(SettingsMerge, NumbersKeepTheTextTheyWereWrittenWith) {
  // Integers beyond 64 bits and right at the signed and unsigned 64-bit limits, a trailing zero,
  // exponent spellings, negative zero, and decimals longer than a double holds.
  const std::vector<std::string> numbers = {
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "18446744073709551616",
      "-9223372036854775809",
      "18446744073709551615",
      "-9223372036854775808",
      "1.50",
      "1E2",
      "1e+2",
      "2.5E-07",
      "-0",
      "-0.0",
      "0",
      "0.1000000000000000055511151231257827",
      "1.0000000000000000000000000000000000000001",
      "100000000000000000000000.0",
  };
  // The same file with a marker text where the numbers stand gives the
  // layout: the numbers must come out exactly where the markers do.
  const std::string shape = R"({"z":@,"env":{"n":[@,{"k":@}],"s":"\"-1.50\\","7":[]},"a":@})";
  expect_values_kept_as_written(shape, numbers);
}

// Valid JSON that a double or a UTF-8 text cannot hold: the coding agent
// reads it, so it is registered into and written back as it was.
TEST(SettingsMerge, NumbersBeyondDoublesAndLoneSurrogateEscapesKeepTheirText) {
  // Exponents far outside double range in both directions, and lone or misordered surrogate
  // escapes in mixed hex case, alone or beside other text.
  const std::vector<std::string> values = {
      "1e400",
      "-1E+400",
      "1e-400",
      "123456789e99999",
      R"("\ud800")",
      R"("\uDBFF")",
      R"("\uDc00")",
      R"("\udfff x \ud800")",
      R"("\ud800\ud800")",
      R"("\udc00\ud800")",
      R"("a\ud83dzevra\uDE00b")",
  };
  // "s" holds an escaped backslash followed by the letters of an escape. It is plain text and must
  // not be read as a surrogate.
  const std::string shape = R"({"z":@,"env":{"n":[@,{"k":@}],"s":"\"\\ud800","7":[]},"a":@})";
  expect_values_kept_as_written(shape, values);

  // In keys too, and beside a pair, which is one character.
  const SettingsMerge keys =
      merge_hook_settings(R"({"\uD800":1e400,"\ud800":"\ud83d\ude00\udead","hooks":{}})", kCommands);
  ASSERT_EQ(keys.outcome, Outcome::Changed);
  // The key keeps its upper-case escape and the number its exponent text.
  EXPECT_NE(keys.text.find("\n  \"\\uD800\": 1e400"), std::string::npos) << keys.text;
  // A well-formed pair is written as its four UTF-8 bytes, while the lone escape after it stays as
  // written.
  EXPECT_NE(keys.text.find("\n  \"\\ud800\": \"\xF0\x9F\x98\x80\\udead\""), std::string::npos) << keys.text;
  // The commands are found in a group whose texts hold one.
  const SettingsMerge registered = merge_hook_settings(
      R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"node /x/.zevra/h.mjs \udead"}]}]}})",
      kCommands);
  ASSERT_EQ(registered.outcome, Outcome::Changed);
  // That command keeps its escape in the written text.
  EXPECT_NE(registered.text.find(R"("command": "node /x/.zevra/h.mjs \udead")"), std::string::npos);
  std::size_t ours = 0;
  // Counts the occurrences of the folder; stepping one past each match start finds every later
  // one.
  for (std::size_t at = 0; (at = registered.text.find("/h/.zevra", at)) != std::string::npos; ++at) ++ours;
  // One entry for each event except Stop.
  EXPECT_EQ(ours, kHookEvents.size() - 1) << "Stop gets none";
}

TEST(SettingsMerge, NumbersAndTextsOfOtherKeysKeepTheirValues) {
  const std::string input =
      R"({"a":0.00001,"b":1e16,"c":-0.0,"d":18446744073709551615,"e":-5,"f":"\u2028 \u00e9 \ud83d\ude00"})";
  const SettingsMerge m = merge_hook_settings(input, kCommands);
  ASSERT_EQ(m.outcome, Outcome::Changed);
  auto out = sdk::parse_json(m.text);
  ASSERT_TRUE(out);
  Json in = *sdk::parse_json(input);
  // Every input value must parse back equal, including negative zero, the largest unsigned 64-bit
  // value and texts with escaped characters.
  for (const auto& [key, value] : in.items()) EXPECT_EQ((*out)[key], value) << key;
  // The small decimal keeps its plain spelling instead of an exponent form.
  EXPECT_NE(m.text.find("\"a\": 0.00001"), std::string::npos) << m.text;
}

}  // namespace
}  // namespace zevra::server::hooks
