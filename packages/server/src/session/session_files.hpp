#pragma once
// Session files: one pretty-printed JSON object per session under
// <home>/.zevra/sessions, written by every save and read once at start-up.
//
// A file keeps identity, status, counters, model, stop reason, prompt
// history, health score, creation and completion times, tool counters,
// context-pressure samples and the newest 200 events (newest first); loading
// restores those (events oldest first; the event counter never below the
// number of events loaded) and starts everything else afresh.
//
// File names: each byte of the id outside A-Z a-z 0-9 '-' '_' is written as
// %XX (upper-case hex), so no id leaves the folder; a name longer than 200
// bytes becomes its first 150 bytes, "-" and the SHA-256 hex of the id. The
// loader takes the id from the file's content, never from its name.
//
// Writes are atomic: a unique temporary file in the same folder
// ("<name>.json.tmp.XXXXXX"), fsync, then rename over the old file; a failed
// write leaves the old file intact. Saves never overlap. The folders are
// created 0700, the files 0600.
//
// A file that cannot be written is logged at warn (target "zevra_server")
// with its path and the system's reason, once per run of failures: the next
// warning for that file comes only after it has been saved again. Loading
// first removes the temporary files a crash mid-save left behind, refuses
// files over kMaxSessionFileBytes and keeps at most the newest
// kMaxLoadedEvents events of a file; it fills the record through the session
// writer, so a file holds no more after a load and a save than the byte
// bounds of session_writer.hpp allow. Every "*.json" file that does not load
// is named in one warning (target "zevra_server"): "Skipping session file
// {path}: {reason}", the reason one of "cannot be read: {system's reason}",
// "larger than 64 MiB", "not valid UTF-8", "not valid JSON", "nested too
// deeply".
//
// Both operations block on file I/O: run them off the network threads (for
// instance on a thread pool) and never while holding the store's lock. They
// take the store's lock themselves, briefly, once per session.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"
#include "session/session_state.hpp"
#include "session/session_writer.hpp"
#include "session/store.hpp"

namespace zevra::server {

/// The number of newest events a session file keeps.
inline constexpr std::size_t kSavedEventLimit = 200;
/// The most events a loaded session keeps (the newest ones), as the store does.
inline constexpr std::size_t kMaxLoadedEvents = kEventRingLimit;
/// Session files larger than this are not loaded.
inline constexpr std::uintmax_t kMaxSessionFileBytes = 64u * 1024 * 1024;

/// What one save did: files written, and sessions whose file could not be.
struct SaveCounts {
  std::size_t written = 0;
  std::size_t failed = 0;
};

/// <home>/.zevra/sessions, with "." for a missing home folder.
std::filesystem::path session_dir();

/// The file name (with ".json") for a session id.
std::string session_file_name(std::string_view id);

/// The file's JSON object for one session.
sdk::Json session_to_json(const SessionState& s);
/// A fresh session restored from a file's JSON value (any value: for a
/// non-object every key counts as missing).
SessionState session_from_json(const sdk::Json& v);

/// Writes one file per session of the store into session_dir(). A file that
/// cannot be written is logged (see above) and keeps its previous content;
/// the other sessions are still written. Returns the number of files written.
std::size_t save_sessions(const SessionStore& store);
std::size_t save_sessions_to(const SessionStore& store, const std::filesystem::path& dir);
/// The same, telling also how many sessions could not be saved.
SaveCounts save_sessions_counted(const SessionStore& store, const std::filesystem::path& dir);

/// Reads every "*.json" file of session_dir() into the store (an id already
/// stored is replaced); files that cannot be read or parsed, or are over
/// kMaxSessionFileBytes, are skipped with a warning. Leftover temporary files
/// of an interrupted save are removed first. Returns the number of files
/// inserted.
std::uint64_t load_sessions(const SessionStore& store);
std::uint64_t load_sessions_from(const SessionStore& store, const std::filesystem::path& dir);

/// Removes the file of one session from session_dir() (or `dir`), waiting
/// for a save in progress so that it cannot write the file back. Call it
/// without holding the store's lock. Returns true when a file was removed.
bool remove_session_file(std::string_view id);
bool remove_session_file_from(const std::filesystem::path& dir, std::string_view id);

}  // namespace zevra::server
