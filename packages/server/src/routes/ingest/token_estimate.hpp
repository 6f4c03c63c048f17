#pragma once
// What the event route fills in when it closes a session whose hooks never
// reported token counts or a model: a rough token estimate from what the
// session recorded, and the model name from the server's environment.

#include <cstdint>
#include <optional>
#include <string>

#include "session/session_state.hpp"

namespace zevra::server::ingest {

struct TokenEstimate {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  friend bool operator==(const TokenEstimate&, const TokenEstimate&) = default;
};

/// Input and output token estimates from the session's tool counts, prompts,
/// event count and context-pressure history (at least 100 and 50). Reads
/// only; the caller holds the store's lock.
TokenEstimate estimate_tokens(const SessionState& session);

/// The first of CLAUDE_MODEL, ANTHROPIC_MODEL, ANTHROPIC_DEFAULT_MODEL,
/// OPENAI_MODEL, DEEPSEEK_MODEL that is set, non-empty and valid UTF-8,
/// returned whole; none otherwise. Reads the environment at each call.
std::optional<std::string> detect_model_from_env();

}  // namespace zevra::server::ingest
