#pragma once
// How the server reads JSON: the bodies it receives (HTTP request bodies,
// WebSocket messages) and the session files it wrote itself.
//
// The two depth limits hang together: whatever a body may carry into a
// stored event must come back when its session file is loaded, or the whole
// session would be skipped at the next start. The deepest such value is a
// tool call's arguments: the event route carries them in
// {"payload": {"tool_input": ARGS}}, two levels above ARGS; a session file
// holds them in {"events": [{"args": ARGS}]}, three levels above ARGS. The
// batch route wraps the same envelope in {"events": [...]}, so a batch body
// carries two levels less; the transcript route stores no value of its body.

#include <cstddef>

#include "zevra/sdk/json.hpp"

namespace zevra::server {

/// The deepest request body or WebSocket message read, in arrays and objects
/// open at one time; deeper ones are refused as invalid JSON.
inline constexpr std::size_t kMaxBodyDepth = sdk::kMaxJsonDepth;

/// Levels of a body above the deepest value it can carry into an event.
inline constexpr std::size_t kBodyLevelsAboveEventValue = 2;
/// Levels of a session file above that same value.
inline constexpr std::size_t kFileLevelsAboveEventValue = 3;
/// The deepest session file a body within kMaxBodyDepth can make.
inline constexpr std::size_t kDeepestSessionFile =
    kMaxBodyDepth - kBodyLevelsAboveEventValue + kFileLevelsAboveEventValue;
/// The deepest session file loaded: a few levels more than any body can make,
/// so a file written by a slightly different layout still loads.
inline constexpr std::size_t kMaxSessionFileDepth = kDeepestSessionFile + 8;

/// Bodies: a lone surrogate escape (a cut emoji in the coding agent's output)
/// reads as U+FFFD instead of losing the whole body.
inline constexpr sdk::JsonReadOptions kBodyReading{.max_depth = kMaxBodyDepth, .replace_lone_surrogates = true};
/// Session files: read as bodies are, to the deeper limit above.
inline constexpr sdk::JsonReadOptions kSessionFileReading{.max_depth = kMaxSessionFileDepth,
                                                          .replace_lone_surrogates = true};

}  // namespace zevra::server
