#pragma once
// One tool that the system's MCP server offers.

#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::mcp {

struct McpTool {
  std::string name;
  std::string description;
};

/// {"description", "name"}.
sdk::Json to_json(const McpTool& t);

}  // namespace zevra::mcp
