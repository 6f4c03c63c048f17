#pragma once
// Tool call records: one record per finished tool call (tool_call_end), with
// the display text of its arguments, its outcome and a shortened result.

#include <span>
#include <string>
#include <string_view>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Appends the JSON array of the records, in stored order. An end is paired with the start still pending
/// for its agent id (one per agent, a later start replaces it); when that
/// start names the same tool its arguments give the display text, otherwise
/// the text is derived from the result.
void write_tool_instances(std::string& out, std::span<const sdk::AgentEvent> events);

/// The same array as a JSON value.
sdk::Json build_tool_instances(std::span<const sdk::AgentEvent> events);

/// A display text derived from the first line of a tool's result, for an end
/// without its start. Total.
std::string extract_args_from_result(std::string_view tool, std::string_view content);

}  // namespace zevra::server::sessions
