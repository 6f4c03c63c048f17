#pragma once
// One MCP server entry: its name, how it is reached and where.

#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::mcp {

struct McpServerConfig {
  std::string name;
  std::string transport;  // e.g. "stdio"
  std::string endpoint;   // a command or an address

  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

/// {"endpoint", "name", "transport"}.
sdk::Json to_json(const McpServerConfig& c);

}  // namespace zevra::mcp
