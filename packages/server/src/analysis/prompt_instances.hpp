#pragma once
// Prompt records: one record per user prompt among the stored events, with
// what the agent did until the next prompt (finished tool calls, tokens).

#include <span>
#include <string>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Appends the JSON array of the records. A prompt is a message_sent from
/// exactly "user" with a non-empty text. Its window runs to the next started
/// or completed event or message_sent from "user" (any content). The k-th prompt takes its text from the k-th entry
/// of the prompt history when there is one, else from its own event.
void write_prompt_instances(std::string& out, std::span<const sdk::AgentEvent> events,
                            std::span<const std::string> prompt_history);

/// The same array as a JSON value.
sdk::Json build_prompt_instances(std::span<const sdk::AgentEvent> events,
                                 std::span<const std::string> prompt_history);

}  // namespace zevra::server::sessions
