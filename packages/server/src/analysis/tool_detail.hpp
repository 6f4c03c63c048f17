#pragma once
// The one-line display text of a tool call: "Read src/a.rs", "$ cargo test",
// "grep: TODO", or the tool's name and the start of its arguments' JSON.

#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {

/// Tool names compare exactly (case included). A member that the text needs
/// but the arguments lack (or hold as a non-text) shows as "?". Total.
std::string format_tool_detail(std::string_view tool, const sdk::Json& args);

}  // namespace zevra::server::sessions
