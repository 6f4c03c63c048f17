#pragma once
// One resource that the system's MCP server offers. "{id}" in a resource
// address is part of its text; nothing fills it in.

#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::mcp {

struct McpResource {
  std::string uri;
  std::string description;
};

/// {"description", "uri"}.
sdk::Json to_json(const McpResource& r);

}  // namespace zevra::mcp
