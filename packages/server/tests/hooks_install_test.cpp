// Hook installation into a temporary home folder: the port file, the two
// scripts and the coding agent's settings file.

#include "hooks/hooks.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "assets/embedded.hpp"
#include "hooks/hook_commands.hpp"
#include "support/private_files.hpp"
#include "support/console_log.hpp"
#include "zevra/sdk/json.hpp"

#include "checked_build.hpp"
#include "file_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::EnvVar;
using testing_support::mode_of;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace fs = std::filesystem;
using sdk::Json;

// Collects what the hooks target logs while it lives.
class LogCapture {
 public:
  // Attaches a ring-buffer sink of 64 events to the hooks logger, so only the last 64 lines are
  // kept. The pattern "%l %v" makes each entry the level name, a space and the message.
  LogCapture() : logger_(log_target("zevra_server::hooks")) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // Pops the last sink, which is only this object's sink if no sink was pushed after it. Where two
  // capturing objects live together, they must end in the reverse order of their construction.
  ~LogCapture() { logger_->sinks().pop_back(); }
  // "level message" per event, with "warn" for warnings.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The formatted lines carry the sink's line ending, which is stripped here so tests can
    // compare whole messages.
    for (std::string line : sink_->last_formatted()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // spdlog names the warn level "warning". The prefix test rfind(..., 0) == 0 finds it, and
      // the 7 characters are replaced so "warning Could not write" becomes "warn Could not write".
      if (line.rfind("warning ", 0) == 0) line.replace(0, 7, "warn");
      out.push_back(std::move(line));
    }
    return out;
  }
  // Exact match against one whole captured line.
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  // Prefix match, for lines whose end holds operating-system error text that differs between
  // systems.
  bool has_start(const std::string& start) const {
    for (const auto& l : lines())
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A failed stat is recorded as a non-fatal failure naming the path, and the zeroed struct is
// returned so the caller's comparisons still run.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// The registered commands of one event's first group.
std::vector<std::string> commands_of(const fs::path& settings, const std::string& event) {
  // Collects the commands of every group under hooks.<event>, in file order; an entry without
  // "command" contributes an empty string.
  std::vector<std::string> out;
  auto v = sdk::parse_json(read_text(settings));
  // Text that does not parse yields no commands rather than a failure, so the caller's comparison
  // reports it.
  if (!v) return out;
  for (const Json& group : (*v)["hooks"][event])
    for (const Json& entry : group["hooks"]) out.push_back(entry.value("command", ""));
  return out;
}

// Names containing ".tmp." are the leftovers an interrupted replace-by-rename would leave; only
// the folder itself is scanned, not its subfolders.
std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// The hooks installed as a start installs them; the port file's claim is
// returned (and left in place).
hooks::PortFileClaim install(const fs::path& home, std::uint16_t port) {
  // install_hooks fills the claim only when it writes the port file; a default claim has an empty
  // path.
  hooks::PortFileClaim claim;
  hooks::install_hooks(home, port, claim);
  return claim;
}

// Unlike install, setup_hooks takes no home: it finds the home folder from the environment, as
// HomeFolderComesFromTheEnvironment shows.
hooks::PortFileClaim setup(std::uint16_t port) {
  hooks::PortFileClaim claim;
  setup_hooks(port, claim);
  return claim;
}

TEST(HookInstall, FreshHomeGetsPortFileScriptsAndSettings) {
  TempDir home;
  LogCapture log;
  install(home.path(), 3000);

  const fs::path folder = home.path() / ".zevra";
  EXPECT_EQ(read_text(folder / "port"), "3000");
  // The hook folder is made private to its owner.
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const char* name : {"observe_hook.mjs", "observe_hook.ps1"}) {
    auto embedded = embedded_asset(std::string("hooks/") + name);
    ASSERT_TRUE(embedded) << name;
    // The size floor guards against an embedded asset that exists but is empty or truncated.
    EXPECT_GT(embedded->size(), 1000u) << name;
    EXPECT_EQ(read_text(folder / name), *embedded) << name;
    // Scripts are world-readable but writable only by their owner.
    EXPECT_EQ(mode_of(folder / name), 0644u) << name;
  }
  // The JS hook must start with a Node shebang line.
  EXPECT_EQ(embedded_asset("hooks/observe_hook.mjs")->substr(0, 20), "#!/usr/bin/env node\n");

  const fs::path settings = home.path() / ".claude" / "settings.json";
  const std::string folder_text = hooks::hook_folder_text(folder);
  const hooks::HookCommands commands = hooks::hook_commands(folder_text, 3000);
  // The command is built from the hook folder's text and the port: "node <folder>/observe_hook.mjs
  // --port 3000".
  EXPECT_EQ(commands.node, "node " + folder.string() + "/observe_hook.mjs --port 3000");
  // One Node.js entry per event: no PowerShell command off Windows.
  for (std::string_view event : hooks::kHookEvents)
    EXPECT_EQ(commands_of(settings, std::string(event)), std::vector<std::string>{commands.node}) << event;
  // The settings file is written owner-only, and its folder is made 0700 as well.
  EXPECT_EQ(mode_of(settings), 0600u);
  EXPECT_EQ(mode_of(home.path() / ".claude"), 0700u);
  // Both folders are checked for leftovers, since each file is written through a temporary file.
  EXPECT_TRUE(temp_files_in(folder).empty());
  EXPECT_TRUE(temp_files_in(home.path() / ".claude").empty());
  EXPECT_TRUE(log.has("info Zevra hooks registered for port 3000")) << testing::PrintToString(log.lines());
  // A successful fresh install logs exactly one line: the success line.
  EXPECT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
}

TEST(HookInstall, LaterStartsRewriteFilesButNotTheRegistrations) {
  TempDir home;
  const fs::path folder = home.path() / ".zevra";
  const fs::path settings = home.path() / ".claude" / "settings.json";
  install(home.path(), 3000);
  const std::string first = read_text(settings);
  const struct stat before = stat_of(settings);
  // Both files are edited by hand to show that a later start rewrites them whatever they hold;
  // "99999\n" is also not a usable port.
  write_text(folder / "observe_hook.mjs", "edited by hand");
  write_text(folder / "port", "99999\n");

  LogCapture log;
  // The second start uses another port, so the port file must change while the registration stays
  // as it is.
  install(home.path(), 3001);
  EXPECT_EQ(read_text(folder / "port"), "3001");
  EXPECT_EQ(read_text(folder / "observe_hook.mjs"), *embedded_asset("hooks/observe_hook.mjs"));
  EXPECT_EQ(read_text(settings), first);
  const struct stat after = stat_of(settings);
  // Same inode and same nanosecond mtime show the settings file was neither replaced nor rewritten
  // with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged settings file is not written";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The registered command still names port 3000: a registration of the hook script is kept, not
  // updated to the new port.
  EXPECT_EQ(commands_of(settings, "Stop")[0], "node " + folder.string() + "/observe_hook.mjs --port 3000");
  EXPECT_TRUE(log.has("info Zevra hooks registered for port 3001"));
}

// A settings file in its user's own layout (keys unsorted, four-space
// indentation, a newline at the end). Every event has a "Bash" group and then
// an empty-matcher group holding `entries`; PreToolUse's holds `pre_tool_use`.
std::string users_settings(const std::string& entries, const std::string& pre_tool_use) {
  // The number 30.0 and the key order let later tests check that a rewrite keeps numbers as
  // written and keys in the file's order.
  std::string text = "{\n    \"theme\": \"dark\",\n    \"cleanupPeriodDays\": 30.0,\n    \"hooks\": {";
  // Each event produces `"<event>": [{"matcher": "Bash", "hooks": []}, {"matcher": "", "hooks":
  // [...]}]`, joined by commas, with the first event having no leading comma.
  for (std::size_t i = 0; i < hooks::kHookEvents.size(); ++i) {
    const std::string event(hooks::kHookEvents[i]);
    text += (i ? ",\n        \"" : "\n        \"") + event + "\": [{\"matcher\": \"Bash\", \"hooks\": []}, " +
            "{\"matcher\": \"\", \"hooks\": [" + (event == "PreToolUse" ? pre_tool_use : entries) + "]}]";
  }
  return text + "\n    }\n}\n";
}

// The folder and port differ from any test's install, so this entry counts as already registered
// even when it names another path and another port.
const std::string kOurs = R"({"type": "command", "command": "node /old/.zevra/observe_hook.mjs --port 3000"})";
const std::string kLint = R"({"type": "command", "command": "lint.sh", "timeout": 5})";
// The keys come in reverse order from kOurs, to show that an entry's own key order is kept.
const std::string kNotify = R"({"command": "notify-send done", "type": "command"})";

TEST(HookInstall, LaterStartLeavesOurCommandAmongOthersByteIdentical) {
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  // The script's entry sits between two other programs' entries, in every event, PreToolUse
  // included.
  const std::string among_others = kLint + ", " + kOurs + ", " + kNotify;
  const std::string text = users_settings(among_others, among_others);
  write_text(settings, text);
  const struct stat before = stat_of(settings);

  LogCapture log;
  install(home.path(), 3001);
  // Every event already holds the script's command, so the file must stay byte-identical, with its
  // four-space layout and trailing newline.
  EXPECT_EQ(read_text(settings), text);
  // An unchanged inode shows the file was not even replaced with the same bytes.
  EXPECT_EQ(stat_of(settings).st_ino, before.st_ino) << "the file was replaced";
  EXPECT_TRUE(log.has("info Zevra hooks registered for port 3001")) << testing::PrintToString(log.lines());
  EXPECT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
}

TEST(HookInstall, GroupWithOnlyAnotherProgramsCommandGetsOursAppendedOnDisk) {
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  // Everything else is registered: this append is the only change.
  write_text(settings, users_settings(kOurs, kLint));

  // Only PreToolUse lacks the script's command, so only it gains an entry, appended after lint.sh
  // in the same empty-matcher group.
  install(home.path(), 3001);
  const std::string node = "node " + (home.path() / ".zevra").string() + "/observe_hook.mjs --port 3001";
  EXPECT_EQ(commands_of(settings, "PreToolUse"), (std::vector<std::string>{"lint.sh", node}));
  auto v = sdk::parse_json(read_text(settings));
  ASSERT_TRUE(v);
  // Group index 1 is the empty-matcher group; lint.sh's entry is kept whole, its timeout included.
  EXPECT_EQ((*v)["hooks"]["PreToolUse"][1]["hooks"][0], Json::parse(kLint));
  for (std::string_view event : hooks::kHookEvents) {
    if (event == "PreToolUse") continue;
    EXPECT_EQ(commands_of(settings, std::string(event)),
              std::vector<std::string>{"node /old/.zevra/observe_hook.mjs --port 3000"})
        << event;
  }
  // Rewritten whole in the two-space layout, keys in the file's order,
  // numbers as they were.
  const std::string written = read_text(settings);
  // A changed file is serialised with two-space indentation, the original key order and the number
  // 30.0 spelled as it was.
  EXPECT_EQ(written.rfind("{\n  \"theme\": \"dark\",\n  \"cleanupPeriodDays\": 30.0,\n  \"hooks\": {\n", 0), 0u)
      << written;
  // The rewrite ends at the closing brace, without the trailing newline the user's layout had.
  EXPECT_NE(written.back(), '\n');
}

TEST(HookInstall, ReadOnlySettingsFileIsLeftUntouched) {
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  // The file is made read-only by mode 0444 on the next line.
  write_text(settings, R"({"theme": "dark"})");
  ::chmod(settings.c_str(), 0444);
  {
    LogCapture log;
    // The file lacks registrations, so writing would be needed, and the read-only mode stops it.
    install(home.path(), 3000);
    EXPECT_EQ(read_text(settings), R"({"theme": "dark"})");
    EXPECT_EQ(mode_of(settings), 0444u);
    EXPECT_TRUE(log.has("warn " + settings.string() + " left untouched, hooks not registered: it is read-only"))
        << testing::PrintToString(log.lines());
    // When the settings file is refused, the success line is absent.
    EXPECT_FALSE(log.has_start("info Zevra hooks registered"));
    // The refusal happens before any temporary file is made beside the settings file.
    EXPECT_TRUE(temp_files_in(settings.parent_path()).empty());
  }
  // Already registered: nothing to write, so nothing to warn about.
  const std::string registered = users_settings(kOurs, kOurs);
  ::chmod(settings.c_str(), 0644);
  // The mode is opened first so the test itself can write the file, then closed again.
  write_text(settings, registered);
  ::chmod(settings.c_str(), 0444);
  {
    LogCapture log;
    install(home.path(), 3000);
    EXPECT_EQ(read_text(settings), registered);
    // A read-only file that needs no change produces no warning: it is read-only only if a write
    // is needed.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
  }
}

TEST(HookInstall, UnusableSettingsFilesAreLeftUntouched) {
  struct Case {
    std::string name;
    std::string content;
    std::string warning;  // start of the warn line after the path
  };
  // The three cases are a JSON object cut off before its end, a top level that is a list and not
  // an object, and a string holding the byte 0xFF, which is not UTF-8.
  const std::vector<Case> cases = {
      {"invalid JSON", "{\"env\": {\"API_KEY\": \"sk-secret\"", "left untouched, hooks not registered: it is not valid"},
      {"top-level list", "[]", "left untouched, hooks not registered: its top level"},
      {"not UTF-8", "{\"a\": \"\xFF\"}", "left untouched, hooks not registered: it is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path settings = home.path() / ".claude" / "settings.json";
    fs::create_directories(settings.parent_path());
    write_text(settings, c.content);
    ::chmod(settings.c_str(), 0640);
    LogCapture log;
    install(home.path(), 3000);
    EXPECT_EQ(read_text(settings), c.content);
    EXPECT_EQ(mode_of(settings), 0640u);
    EXPECT_TRUE(log.has_start("warn " + settings.string() + " " + c.warning)) << testing::PrintToString(log.lines());
    EXPECT_FALSE(log.has("info Zevra hooks registered for port 3000"));
    // No log line may quote the file's content: the value "sk-secret" must never appear.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
    // The scripts and the port file do not depend on the settings file.
    EXPECT_EQ(read_text(home.path() / ".zevra" / "port"), "3000");
    EXPECT_TRUE(temp_files_in(settings.parent_path()).empty());
  }
}

TEST(HookInstall, SettingsThatCannotBeReadAreLeftUntouched) {
  TempDir home;
  const fs::path claude = home.path() / ".claude";
  // A folder at the settings path makes the read fail with an OS error, which appears after the
  // colon.
  fs::create_directories(claude / "settings.json");  // a folder in its place
  {
    LogCapture log;
    install(home.path(), 3000);
    EXPECT_TRUE(fs::is_directory(claude / "settings.json"));
    EXPECT_TRUE(log.has_start("warn Could not read " + (claude / "settings.json").string() + ": "))
        << testing::PrintToString(log.lines());
  }
  fs::remove(claude / "settings.json");
  // The link points to a path under the settings folder that does not exist. The install must not
  // create that folder and must leave the link a link.
  fs::create_symlink("missing/settings.json", claude / "settings.json");  // dangling
  {
    LogCapture log;
    install(home.path(), 3000);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(claude / "settings.json")));
    EXPECT_FALSE(fs::exists(claude / "missing"));
    EXPECT_TRUE(log.has_start("warn Could not read ")) << testing::PrintToString(log.lines());
  }
}

TEST(HookInstall, SymlinkedSettingsFileIsWrittenAtItsTarget) {
  TempDir home;
  const fs::path dotfiles = home.path() / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(home.path() / ".claude");
  // The target gets mode 0640, which must survive the rewrite.
  write_text(dotfiles / "settings.json", R"({"theme": "dark"})");
  ::chmod((dotfiles / "settings.json").c_str(), 0640);
  const fs::path link = home.path() / ".claude" / "settings.json";
  // A relative link target, which must still read back unchanged after the install.
  fs::create_symlink("../dotfiles/settings.json", link);

  install(home.path(), 3000);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), "../dotfiles/settings.json");
  auto v = sdk::parse_json(read_text(dotfiles / "settings.json"));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["theme"], "dark");
  // Every event is added at the target, and the other keys at the target are kept.
  EXPECT_EQ((*v)["hooks"].size(), hooks::kHookEvents.size());
  EXPECT_EQ(mode_of(dotfiles / "settings.json"), 0640u) << "the file keeps its mode";
  // The temporary file is made beside the target, and none is left in either folder.
  EXPECT_TRUE(temp_files_in(dotfiles).empty());
  EXPECT_TRUE(temp_files_in(home.path() / ".claude").empty());
}

TEST(HookInstall, WrongShapesSkipOnlyWhatTheyWouldBreak) {
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  // Stop holds an object, not a list. Only Stop is skipped, with a warning; the other events are
  // registered and the success line still follows.
  write_text(settings, R"({"hooks": {"Stop": {"matcher": ""}}})");
  LogCapture log;
  install(home.path(), 3000);
  auto v = sdk::parse_json(read_text(settings));
  ASSERT_TRUE(v);
  // The malformed value is kept as it was, not replaced.
  EXPECT_EQ((*v)["hooks"]["Stop"], Json::parse(R"({"matcher": ""})"));
  EXPECT_EQ(commands_of(settings, "PreToolUse").size(), 1u);
  EXPECT_TRUE(log.has_start("warn " + settings.string() + ": the hooks of Stop are not a list"))
      << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has("info Zevra hooks registered for port 3000"));
}

TEST(HookInstall, ScriptThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
  TempDir home;
  // A folder at the JS hook's path makes its write fail while the PS1 hook and the port file are
  // still written.
  fs::create_directories(home.path() / ".zevra" / "observe_hook.mjs");  // a folder in the way
  LogCapture log;
  install(home.path(), 3000);
  EXPECT_TRUE(log.has_start("warn Could not write JS hook: ")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.has_start("warn Could not write PS1 hook"));
  EXPECT_EQ(read_text(home.path() / ".zevra" / "observe_hook.ps1"), *embedded_asset("hooks/observe_hook.ps1"));
  EXPECT_EQ(read_text(home.path() / ".zevra" / "port"), "3000");
  // Nothing to run: no command is registered.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / ".claude")));
  EXPECT_FALSE(log.has_start("info Zevra hooks registered")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(temp_files_in(home.path() / ".zevra").empty());
}

// No file larger than `limit` bytes can be written while it lives, as on a
// nearly full disk, whether or not the test runs as root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG ("File too large")
    // instead of killing the test process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    struct rlimit small = old_limit_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it back.
    // RLIMIT_FSIZE applies to root as well.
    small.rlim_cur = limit;
    // set_ records whether the limit took effect, so the test can stop instead of passing without
    // it.
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // Restores the old limit and then the old signal action, the reverse of the constructor's order.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  // Copies are deleted so the limit and the signal action are restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  // Saved state for the destructor, zero-initialised in case the constructor's calls fail.
  struct sigaction old_action_ {};
  struct rlimit old_limit_ {};
  bool set_ = false;
};

TEST(HookInstall, CommandsAreRegisteredOnlyWhereTheJsHookStands) {
  // The JS hook does not fit under the limit; the port file, the PS1 hook
  // and the settings file do.
  constexpr rlim_t kLimit = 36 * 1024;
  // The JS hook must exceed the limit and the PS1 hook must fit under it, or the cases below would
  // not test what they name.
  ASSERT_GT(embedded_asset("hooks/observe_hook.mjs")->size(), kLimit);
  ASSERT_LT(embedded_asset("hooks/observe_hook.ps1")->size(), kLimit);
  // A settings file with an empty hooks object, small enough to be written under the limit.
  const std::string users = "{\"theme\": \"dark\", \"hooks\": {}}\n";
  struct Case {
    const char* name;
    // What stands at the JS hook's path before the start; `elsewhere` is a
    // folder beside the home.
    void (*make)(const fs::path& script, const fs::path& elsewhere);
    // nullopt means no settings file exists before the start.
    std::optional<std::string> settings;  // the settings file before the start
    // Expected true only where a regular file stood at the JS hook's path. Links, a dangling link
    // and a folder do not count, even a link to a real copy of the script.
    bool registered;
  };
  const Case cases[] = {
      {"nothing, no settings file", [](const fs::path&, const fs::path&) {}, std::nullopt, false},
      {"nothing", [](const fs::path&, const fs::path&) {}, users, false},
      {"a dangling link",
       [](const fs::path& script, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "gone.mjs", script); },
       users, false},
      {"a link to a script elsewhere",
       [](const fs::path& script, const fs::path& elsewhere) {
         write_text(elsewhere / "observe_hook.mjs", *embedded_asset("hooks/observe_hook.mjs"));
         fs::create_symlink(elsewhere / "observe_hook.mjs", script);
       },
       users, false},
      {"a folder", [](const fs::path& script, const fs::path&) { fs::create_directory(script); }, users, false},
      {"the script of an earlier start",
       [](const fs::path& script, const fs::path&) { write_text(script, *embedded_asset("hooks/observe_hook.mjs")); },
       users, true},
      {"an earlier script edited by hand, no settings file",
       [](const fs::path& script, const fs::path&) { write_text(script, "// edited by hand\n"); }, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path elsewhere = tmp.path() / "elsewhere";
    const fs::path folder = home / ".zevra";
    const fs::path script = folder / "observe_hook.mjs";
    const fs::path settings = home / ".claude" / "settings.json";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    c.make(script, elsewhere);
    // symlink_status is used so a link is recorded as a link, not as what it points to.
    const fs::file_type kind = fs::symlink_status(script).type();
    // Only a regular file's content is read back; for the other kinds the type check alone is
    // compared.
    const std::string before = fs::is_regular_file(fs::symlink_status(script)) ? read_text(script) : "";
    // Zeroed so the cases without a settings file still compile; it is compared only when a file
    // exists.
    struct stat settings_before {};
    if (c.settings) {
      fs::create_directories(settings.parent_path());
      write_text(settings, *c.settings);
      settings_before = stat_of(settings);
    }

    LogCapture log;
    {
      // The limit is scoped to the install alone, so the test's own reads and writes run without
      // it.
      FileSizeLimit limit(kLimit);
      // If the limit cannot be set, the case stops here instead of passing without the limit in
      // force.
      ASSERT_TRUE(limit.set());
      install(home, 3000);
    }
    const std::string not_ready = "warn Zevra hooks for port 3000 are not ready: could not write the JS hook";
    // Exactly two lines: the failed write, and then a summary that adds why nothing was registered
    // when no script stands at the path.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warn Could not write JS hook: File too large",
                               c.registered ? not_ready
                                            : not_ready + "; not registered in " + settings.string() +
                                                  ", as there is no script at " + script.string() +
                                                  " for them to run"}));
    // What stood at the script's path stands as it was.
    EXPECT_EQ(fs::symlink_status(script).type(), kind);
    if (kind == fs::file_type::regular) {
      EXPECT_EQ(read_text(script), before);
    }
    EXPECT_EQ(read_text(folder / "observe_hook.ps1"), *embedded_asset("hooks/observe_hook.ps1"));
    EXPECT_EQ(read_text(folder / "port"), "3000");
    EXPECT_TRUE(temp_files_in(folder).empty());

    // When registered, the command points at the script's path even though the current write of
    // the script failed.
    if (c.registered) {
      EXPECT_EQ(commands_of(settings, "Stop"),
                std::vector<std::string>{"node " + script.string() + " --port 3000"});
      if (c.settings) {
        // In the case with the earlier script and a settings file, the user's key survives the
        // merge.
        EXPECT_EQ(sdk::parse_json(read_text(settings))->value("theme", ""), "dark");
      }
    } else if (c.settings) {
      // Not even rewritten.
      EXPECT_EQ(read_text(settings), *c.settings);
      // Inode and both mtime parts unchanged: the settings file was not even opened for writing.
      const struct stat after = stat_of(settings);
      EXPECT_EQ(after.st_ino, settings_before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, settings_before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, settings_before.st_mtim.tv_nsec);
    } else {
      // Without a settings file and without a script, no settings folder is made.
      EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".claude")));
    }
  }
}

TEST(HookInstall, WhatCouldNotBeWrittenIsNamedAndNothingIsClaimed) {
  struct Case {
    const char* name;
    // Files and folders to place under the home before the start, as paths relative to the home.
    std::vector<std::string> files_in_the_way;    // each made a file
    std::vector<std::string> folders_in_the_way;  // each made a folder
    std::vector<std::string> lines;               // every line logged; {settings} is the settings file
  };
  // not_ready starts the summary line, and no_script is its ending when the JS hook is missing.
  const std::string not_ready = "warn Zevra hooks for port 3000 are not ready: could not write ";
  const std::string no_script = "; not registered in {settings}, as there is no script at {js} for them to run";
  // A PS1 failure still lets the registration happen but gives no success line. When several
  // writes fail they are joined as "a, b and c". A settings path that is a folder gives a single
  // "Could not read" line.
  const Case cases[] = {
      {"nothing in the way", {}, {}, {"info Zevra hooks registered for port 3000"}},
      {"a folder in place of the JS hook",
       {},
       {".zevra/observe_hook.mjs"},
       {"warn Could not write JS hook: Is a directory", not_ready + "the JS hook" + no_script}},
      {"a folder in place of the PS1 hook, which is registered on Windows only",
       {},
       {".zevra/observe_hook.ps1"},
       {"warn Could not write PS1 hook: Is a directory", not_ready + "the PS1 hook"}},
      {"a folder in place of the port file",
       {},
       {".zevra/port"},
       {"warn Could not write port file: Is a directory", not_ready + "the port file"}},
      {"a file in place of the hook folder",
       {".zevra"},
       {},
       {"warn Could not write port file: Not a directory", "warn Could not write JS hook: Not a directory",
        "warn Could not write PS1 hook: Not a directory",
        not_ready + "the port file, the JS hook and the PS1 hook" + no_script}},
      {"and in place of the settings folder: not even tried",
       {".zevra", ".claude"},
       {},
       {"warn Could not write port file: Not a directory", "warn Could not write JS hook: Not a directory",
        "warn Could not write PS1 hook: Not a directory",
        not_ready + "the port file, the JS hook and the PS1 hook" + no_script}},
      {"only the settings file in the way: its line says so and is the last",
       {},
       {".claude/settings.json"},
       {"warn Could not read {settings}: Is a directory; hooks not registered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // Files are made before folders.
    for (const auto& f : c.files_in_the_way) write_text(home.path() / f, "in the way");
    for (const auto& f : c.folders_in_the_way) fs::create_directories(home.path() / f);
    const std::string settings = (home.path() / ".claude" / "settings.json").string();
    const std::string js = (home.path() / ".zevra" / "observe_hook.mjs").string();
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      // 10 and 4 are the lengths of "{settings}" and "{js}". Each loop replaces every occurrence
      // until none is left.
      for (std::size_t at; (at = line.find("{settings}")) != std::string::npos;) line.replace(at, 10, settings);
      for (std::size_t at; (at = line.find("{js}")) != std::string::npos;) line.replace(at, 4, js);
      expected.push_back(line);
    }
    LogCapture log;
    // The claim is kept so the check at the end can see whether the port file was written.
    const hooks::PortFileClaim claim = install(home.path(), 3000);
    EXPECT_EQ(log.lines(), expected);
    // The claim holds the port file only when it was written.
    EXPECT_EQ(claim.path.empty(), c.lines.front().find("port file") != std::string::npos);
  }
}

TEST(HookInstall, HookFolderThatIsNotWritableIsNamed) {
  // Root writes regardless of folder modes, so the test would have nothing to show.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a folder whatever its mode";
  TempDir home;
  fs::create_directories(home.path() / ".zevra");
  ::chmod((home.path() / ".zevra").c_str(), 0500);
  LogCapture log;
  install(home.path(), 3000);
  ::chmod((home.path() / ".zevra").c_str(), 0700);
  // All three writes failed, so the summary names all three and says why nothing was registered.
  EXPECT_TRUE(log.has("warn Zevra hooks for port 3000 are not ready: could not write the port file, the JS hook and "
                      "the PS1 hook; not registered in " +
                      (home.path() / ".claude" / "settings.json").string() + ", as there is no script at " +
                      (home.path() / ".zevra" / "observe_hook.mjs").string() + " for them to run"))
      << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.has_start("info Zevra hooks registered")) << testing::PrintToString(log.lines());
}

TEST(HookInstall, HomeFolderComesFromTheEnvironment) {
  TempDir profile;
  TempDir home;
  {
    // Both variables are set; USERPROFILE wins, and nothing is made under HOME.
    EnvVar a("USERPROFILE", profile.path().string());
    EnvVar b("HOME", home.path().string());
    setup(4000);
  }
  EXPECT_EQ(read_text(profile.path() / ".zevra" / "port"), "4000");
  EXPECT_FALSE(fs::exists(home.path() / ".zevra"));

  // A home written with backslashes: files at the joined path, commands with
  // forward slashes only.
  const std::string windowsish = home.path().string() + "/C:\\Users\\dev";
  {
    EnvVar a("USERPROFILE", windowsish);
    setup(4001);
  }
  // Files are written at the path exactly as joined, backslashes included.
  EXPECT_EQ(read_text(fs::path(windowsish) / ".zevra" / "port"), "4001");
  const auto commands = commands_of(fs::path(windowsish) / ".claude" / "settings.json", "Stop");
  ASSERT_EQ(commands.size(), 1u);
  // In the command every backslash becomes a forward slash.
  EXPECT_EQ(commands[0], "node " + home.path().string() + "/C:/Users/dev/.zevra/observe_hook.mjs --port 4001");

  // Neither set: the current folder.
  const fs::path cwd = fs::current_path();
  // The working folder is changed so the relative fallback lands inside the temporary home; it is
  // restored before the assertions.
  fs::current_path(home.path());
  {
    EnvVar a("USERPROFILE", std::nullopt);
    EnvVar b("HOME", std::nullopt);
    setup(4002);
  }
  fs::current_path(cwd);
  EXPECT_EQ(read_text(home.path() / ".zevra" / "port"), "4002");
  // With no home variable, the hook folder is the relative "./.zevra", and the command keeps it
  // relative.
  EXPECT_EQ(commands_of(home.path() / ".claude" / "settings.json", "Stop")[0],
            "node ./.zevra/observe_hook.mjs --port 4002");
}

TEST(HookInstall, HookFolderThatCannotBeMadeIsLoggedAndTheRestGoesOn) {
  TempDir home;
  // A file stands where the hook folder belongs. Creating the folder fails, and the scripts then
  // fail with ENOTDIR.
  write_text(home.path() / ".zevra", "a file where the folder belongs");
  LogCapture log;
  // The failure is logged, not thrown out of install.
  EXPECT_NO_THROW(install(home.path(), 3000));
  // The file in the hook folder's place is not removed or replaced.
  EXPECT_EQ(read_text(home.path() / ".zevra"), "a file where the folder belongs");
  EXPECT_TRUE(log.has_start("warn Could not write JS hook: Not a directory")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has_start("warn Could not write PS1 hook: Not a directory"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / ".claude")));
  EXPECT_FALSE(log.has_start("info Zevra hooks registered")) << testing::PrintToString(log.lines());
}

TEST(HookInstall, SettingsFileThatCannotBeWrittenGivesNoSuccessLine) {
  TempDir home;
  // A file where the settings folder belongs, so the settings file cannot be created.
  write_text(home.path() / ".claude", "a file where the folder belongs");
  LogCapture log;
  install(home.path(), 3000);
  EXPECT_EQ(read_text(home.path() / ".claude"), "a file where the folder belongs");
  const std::string settings = (home.path() / ".claude" / "settings.json").string();
  // A write failure names the path and the OS error, and ends with "; hooks not registered".
  EXPECT_TRUE(log.has("warn Could not write " + settings + ": Not a directory; hooks not registered"))
      << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.has_start("info Zevra hooks registered")) << testing::PrintToString(log.lines());
  // The port file is written even though registration failed.
  EXPECT_EQ(read_text(home.path() / ".zevra" / "port"), "3000");
}

TEST(HookInstall, ValuesBeyondADoubleOrUtf8AreRegisteredIntoAndKeptAsWritten) {
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  // Lone surrogate escapes, which decode to no valid UTF-8, and numbers beyond a double's range.
  write_text(settings, R"({"b": "\ud800 \uDFFF", "a": [1e400, -2E+999]})");
  LogCapture log;
  install(home.path(), 3000);
  const std::string written = read_text(settings);
  // After the merge they appear exactly as written: escapes unchanged, exponents unchanged, and
  // each array item on its own line at four spaces.
  EXPECT_EQ(written.rfind("{\n  \"b\": \"\\ud800 \\uDFFF\",\n  \"a\": [\n    1e400,\n    -2E+999\n  ],\n  \"hooks\": {", 0),
            0u)
      << written;
  std::size_t ours = 0;
  // Counts the registered commands by their tail text; one per event is expected.
  for (std::size_t at = 0; (at = written.find("/observe_hook.mjs --port 3000\"", at)) != std::string::npos; ++at) ++ours;
  EXPECT_EQ(ours, hooks::kHookEvents.size());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
}

TEST(HookInstall, SettingsFileIsReadUpToSixteenMebibytes) {
  // The limit is 16 MiB, which is accepted exactly, while one byte over is refused.
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  const std::string json = R"({"theme": "dark"})";
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    TempDir home;
    const fs::path settings = home.path() / ".claude" / "settings.json";
    fs::create_directories(settings.parent_path());
    // Valid JSON either way: the object and then white space.
    const std::string text = json + std::string(size - json.size(), ' ');
    write_text(settings, text);
    LogCapture log;
    install(home.path(), 3000);
    if (size == kLimit) {
      EXPECT_EQ(commands_of(settings, "Stop").size(), 1u);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
    } else {
      EXPECT_EQ(fs::file_size(settings), size);
      // EXPECT_TRUE on == avoids printing 16 MiB of text if the check fails.
      EXPECT_TRUE(read_text(settings) == text);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"warn " + settings.string() +
                                                      " left untouched, hooks not registered: it is larger than 16 MiB"});
    }
  }
  // A sparse file far larger is refused as quickly.
  TempDir home;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  write_text(settings, "{}");
  std::error_code ec;
  // 1 << 40 bytes is 1 TiB. A sparse resize takes almost no disk; where the filesystem refuses,
  // the check is skipped.
  fs::resize_file(settings, std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 1 TiB here: " << ec.message();
  LogCapture log;
  install(home.path(), 3000);
  // The refused file keeps its size; it was not truncated or rewritten.
  EXPECT_EQ(fs::file_size(settings), std::uintmax_t{1} << 40);
  EXPECT_TRUE(log.has("warn " + settings.string() + " left untouched, hooks not registered: it is larger than 16 MiB"))
      << testing::PrintToString(log.lines());
}

TEST(HookInstall, NestingUpToOneThousandLevelsIsMerged) {
  for (const std::size_t depth : {1000, 1001}) {
    SCOPED_TRACE(depth);
    TempDir home;
    const fs::path settings = home.path() / ".claude" / "settings.json";
    fs::create_directories(settings.parent_path());
    // The top-level object and depth - 1 lists inside it.
    const std::string text =
        "{\"deep\": " + std::string(depth - 1, '[') + "7" + std::string(depth - 1, ']') + ", \"theme\": \"dark\"}";
    write_text(settings, text);
    LogCapture log;
    install(home.path(), 3000);
    if (depth == 1000) {
      const std::string written = read_text(settings);
      EXPECT_EQ(commands_of(settings, "Stop").size(), 1u);
      auto v = sdk::parse_json(written);
      ASSERT_TRUE(v);
      const Json* inner = &(*v)["deep"];
      // Walks into single-element lists down to the innermost value, stopping early if the shape
      // differs.
      for (std::size_t i = 0; i + 1 < depth && inner->is_array() && inner->size() == 1; ++i) inner = &(*inner)[0];
      EXPECT_EQ(*inner, 7);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
    } else {
      // At depth 1001 the file is left byte-identical, with a warning naming the limit.
      EXPECT_EQ(read_text(settings), text);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"warn " + settings.string() +
                                                      " left untouched, hooks not registered: it nests deeper than "
                                                      "1000 levels"});
    }
  }
}

// A settings file of another user (left by a run under sudo, or met by one)
// must not change owner: replaced keeping its owner where its mode lets us
// write it, left alone otherwise. Root may write any file, so this needs
// root to make the files and is skipped for anyone else.
TEST(HookInstall, AnotherUsersSettingsFileKeepsItsOwner) {
  // A user ID for another user, given the file through chown.
  constexpr uid_t kOther = 54321;
  struct Case {
    unsigned mode;
    gid_t group;
    bool written;
  };
  // The file is written only where its mode lets this process write it: the group bit with our
  // group, or the other bit.
  const std::vector<Case> cases = {
      {0644, kOther, false},
      {0600, kOther, false},
      {0664, kOther, false},     // group-writable, but not our group
      {0664, ::getegid(), true},  // our group may write it
      {0646, kOther, true},      // anyone may write it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " group " << c.group);
    TempDir home;
    const fs::path settings = home.path() / ".claude" / "settings.json";
    fs::create_directories(settings.parent_path());
    write_text(settings, R"({"theme": "dark"})");
    // Only root can give a file to another user; anyone else skips the test.
    if (::chown(settings.c_str(), kOther, c.group) != 0) GTEST_SKIP() << "needs root to give a file away";
    ::chmod(settings.c_str(), c.mode);
    LogCapture log;
    install(home.path(), 3000);
    const struct stat st = stat_of(settings);
    // Owner, group and mode are unchanged even where the file was rewritten, so a replacement
    // keeps its owner.
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_TRUE(temp_files_in(settings.parent_path()).empty());
    if (c.written) {
      EXPECT_EQ(commands_of(settings, "Stop").size(), 1u);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
    } else {
      // Where the mode forbids writing, the file is left byte-identical and the warning names its
      // owner.
      EXPECT_EQ(read_text(settings), R"({"theme": "dark"})");
      EXPECT_EQ(log.lines(), std::vector<std::string>{
                                 "warn " + settings.string() +
                                 " left untouched, hooks not registered: it belongs to user 54321 and is read-only "
                                 "for this user"});
    }
  }
}

// A settings file that is a link to a file of another user than the link's
// owner or the home folder's is left alone: run as root in a user's home,
// that user's link to root's settings would otherwise have root's coding
// agent run the user's scripts. Needs root to give files away.
TEST(HookInstall, LinkToAnotherUsersSettingsFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // 65534 is the customary user ID of "nobody".
  constexpr uid_t kNobody = 65534;
  struct Case {
    std::string name;
    uid_t home;
    uid_t link;
    uid_t target;
    std::string warning;  // empty: written at the target
  };
  // A link is followed only when the target's owner matches both the link's owner and the home
  // folder's owner. The warning names the first of the two that differs.
  const std::vector<Case> cases = {
      {"the user's link to root's file", kNobody, kNobody, 0,
       "it is a link to a file of user 0, and the link belongs to user 65534"},
      {"in root's home, a user's link to root's file", 0, kNobody, 0,
       "it is a link to a file of user 0, and the link belongs to user 65534"},
      {"root's link to root's file in the user's home", kNobody, 0, 0,
       "it is a link to a file of user 0, and the home folder belongs to user 65534"},
      {"the user's link to the user's file", kNobody, kNobody, kNobody, ""},
      {"root's link to root's file in root's home", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path target = tmp.path() / "elsewhere" / "settings.json";
    fs::create_directories(home / ".claude");
    fs::create_directories(target.parent_path());
    const std::string text = R"({"theme": "dark"})";
    write_text(target, text);
    ::chmod(target.c_str(), 0666);  // writable by anyone: only the owners decide
    const fs::path link = home / ".claude" / "settings.json";
    fs::create_symlink(target, link);
    // The home's owner is set on the home folder itself.
    ASSERT_EQ(::chown(home.c_str(), c.home, c.home), 0);
    // lchown changes the link's own owner, not its target's.
    ASSERT_EQ(::lchown(link.c_str(), c.link, c.link), 0);
    ASSERT_EQ(::chown(target.c_str(), c.target, c.target), 0);

    LogCapture log;
    install(home, 3000);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    const struct stat st = stat_of(target);
    EXPECT_EQ(st.st_uid, c.target);
    // Whether written or not, the target keeps its owner and its mode.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(temp_files_in(target.parent_path()).empty());
    if (c.warning.empty()) {
      EXPECT_EQ(commands_of(target, "Stop").size(), 1u);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"info Zevra hooks registered for port 3000"});
    } else {
      EXPECT_EQ(read_text(target), text);
      // The warning names the link, not the target.
      EXPECT_EQ(log.lines(), std::vector<std::string>{"warn " + link.string() +
                                                      " left untouched, hooks not registered: " + c.warning});
    }
  }
}

// --- the port file over a server's life -------------------------------------

TEST(PortFile, EndOfTheServerRemovesTheFileOnlyWhileItNamesItsPort) {
  struct Case {
    std::string name;
    std::optional<std::string> before_start;  // the port file a start finds
    std::optional<std::string> before_stop;   // what it holds at the end (nullopt: removed)
    std::optional<std::string> after_stop;    // what the end leaves
  };
  // The port is removed at the end only when the file still names this server's port. Surrounding
  // white space is allowed, and any other content is left.
  const std::vector<Case> cases = {
      {"no earlier file: removed", std::nullopt, "4001", std::nullopt},
      {"a killed server's port: replaced, then removed", "4000", "4001", std::nullopt},
      {"a file naming no port: replaced, then removed", "junk", "4001", std::nullopt},
      {"its own port written by hand: ours", std::nullopt, " 4001\n", std::nullopt},
      {"another port written meanwhile: left", std::nullopt, "4002", "4002"},
      {"removed meanwhile: stays missing", "4000", std::nullopt, std::nullopt},
      {"no port in it now: left", std::nullopt, "junk", "junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path folder = home.path() / ".zevra";
    fs::create_directories(folder);
    const fs::path file = folder / "port";
    if (c.before_start) write_text(file, *c.before_start);
    // claim_port_file writes "4001" whatever the file held before.
    const hooks::PortFileClaim claim = hooks::claim_port_file(folder, 4001);
    EXPECT_EQ(read_text(file), "4001");
    EXPECT_EQ(mode_of(file), 0644u);
    if (c.before_stop) {
      // Stands in for what another process does to the port file while the server runs.
      write_text(file, *c.before_stop);
    } else {
      fs::remove(file);
    }
    // release_port_file reads the file back and removes it only if it holds the claimed port.
    hooks::release_port_file(claim);
    if (c.after_stop) {
      EXPECT_EQ(read_text(file), *c.after_stop);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
    // Neither the claim nor the release leaves temporary files.
    EXPECT_TRUE(temp_files_in(folder).empty());
  }

  // A claim that wrote nothing removes nothing.
  TempDir home;
  write_text(home.path() / "port", "4001");
  // An empty claim and a claim whose write failed in a missing folder both release nothing, and
  // the "port" file in the home is untouched.
  hooks::release_port_file(hooks::PortFileClaim{});
  hooks::release_port_file(hooks::claim_port_file(home.path() / "missing", 4001));
  EXPECT_EQ(read_text(home.path() / "port"), "4001");
}

// A sink of the hooks target that fails on the line that ends the
// installation, after the port file is written.
class FailingRegistrationLog {
 public:
  // Throws from the sink only for the success line. The error handler turns spdlog's caught sink
  // error into an exception, so the log call itself throws inside setup_hooks.
  FailingRegistrationLog() : logger_(log_target("zevra_server::hooks")) {
    logger_->sinks().push_back(std::make_shared<Sink>());
    logger_->set_error_handler([](const std::string& what) { throw std::runtime_error(what); });
  }
  // Restores the default handler, then pops the sink. This object must end after any sink pushed
  // later, as in the test below.
  ~FailingRegistrationLog() {
    logger_->set_error_handler(nullptr);
    logger_->sinks().pop_back();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The payload is the unformatted message, so the check needs no level prefix.
      if (std::string_view(msg.payload.data(), msg.payload.size()).starts_with("Zevra hooks registered"))
        throw std::runtime_error("log failed");
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
};

TEST(PortFile, AFailureAfterTheFileIsWrittenLeavesTheClaimWithTheCaller) {
  TempDir home;
  // Unsetting USERPROFILE makes HOME choose the home folder.
  EnvVar no_profile("USERPROFILE", std::nullopt);
  EnvVar home_var("HOME", home.path().string());
  const fs::path file = home.path() / ".zevra" / "port";
  hooks::PortFileClaim claim;
  {
    // Constructed before the capture and so destroyed after it, keeping the sink pops in order.
    FailingRegistrationLog failing;
    LogCapture log;
    // setup_hooks catches the exception and logs it as a warning instead of throwing.
    EXPECT_NO_THROW(setup_hooks(4001, claim));
    EXPECT_TRUE(log.has("warn Hook installation failed: log failed")) << testing::PrintToString(log.lines());
  }
  EXPECT_EQ(read_text(file), "4001");
  // The port file was written before the failure, so the claim still names it and the caller must
  // release it.
  EXPECT_EQ(claim.path, file);
  hooks::release_port_file(claim);
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST(HookFiles, ReplaceIsAllOrNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  write_text(file, "old");
  // Someone changed the file meanwhile: nothing is written, nothing is left.
  EXPECT_EQ(replace_file(file, "new", 0600, [] { return false; }), std::errc::operation_canceled);
  EXPECT_EQ(read_text(file), "old");
  EXPECT_TRUE(temp_files_in(dir.path()).empty());

  // A false (empty) error_code means success, and the new mode replaces the old one.
  EXPECT_FALSE(replace_file(file, "new", 0640, [] { return true; }));
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());

  // A symlink in the way is replaced, not written through.
  write_text(dir.path() / "elsewhere", "keep");
  fs::create_symlink("elsewhere", dir.path() / "port");
  // The link is renamed over, not written through, so its target keeps "keep".
  EXPECT_FALSE(replace_file(dir.path() / "port", "3000", 0644));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / "port")));
  EXPECT_EQ(read_text(dir.path() / "elsewhere"), "keep");
}

TEST(HookFiles, ReadRefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "settings.json";
  // Opening a FIFO for reading would block until a writer comes, so read_file must refuse it by
  // type without hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::error_code ec;
  EXPECT_FALSE(read_file(fifo, ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(read_file(dir.path() / "missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // A folder gives is_a_directory, not a read error.
  EXPECT_FALSE(read_file(dir.path(), ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  write_text(dir.path() / "f", std::string(200000, 'x'));
  auto text = read_file(dir.path() / "f", ec);
  ASSERT_TRUE(text);
  EXPECT_FALSE(ec);
  EXPECT_EQ(text->size(), 200000u);
  // The optional limit is inclusive: 200000 bytes fail at 199999 and pass at 200000.
  EXPECT_FALSE(read_file(dir.path() / "f", ec, 199999));
  EXPECT_EQ(ec, std::errc::file_too_large);
  EXPECT_TRUE(read_file(dir.path() / "f", ec, 200000));
}

// A file larger than the memory at hand is an error, not an exception: run in
// a child whose address space is capped, with a sparse file far beyond it.
TEST(HookFilesDeathTest, ReadOfAFileTooBigForMemoryReportsIt) {
  // The address-sanitized build cannot run under a capped address space.
  if (testing_support::kAddressSanitizer) GTEST_SKIP() << "the checked build cannot run under a capped address space";
  // In the threadsafe style the child re-runs the test from its start, so it makes its own
  // temporary folder and sparse file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path big = dir.path() / "big";
  write_text(big, "{}");
  std::error_code ec;
  // 8 GiB is far past the 2 GiB cap set in the child, so reading the whole file cannot be
  // allocated.
  fs::resize_file(big, std::uintmax_t{8} << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 8 GiB here: " << ec.message();
  EXPECT_EXIT(
      {
        struct rlimit cap {};
        cap.rlim_cur = cap.rlim_max = std::uintmax_t{2} << 30;
        ::setrlimit(RLIMIT_AS, &cap);
        std::error_code ec;
        int code = 3;
        try {
          // Exit codes: 0 for a not_enough_memory error, 1 for a read that succeeded, 2 for any
          // other error, 3 if unset, and 4 for an exception.
          code = read_file(big, ec) ? 1 : (ec == std::errc::not_enough_memory ? 0 : 2);
        } catch (...) {
          code = 4;
        }
        // The child made a folder of its own and leaves without destructors.
        fs::remove_all(dir.path(), ec);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zevra::server
