#pragma once
// The fixed catalogue of the system's own MCP server.

#include <vector>

#include "zevra/mcp/mcp_resource.hpp"
#include "zevra/mcp/mcp_tool.hpp"

namespace zevra::mcp {

/// The four tools, in catalogue order.
std::vector<McpTool> zevra_server_tools();
/// The six resources, in catalogue order.
std::vector<McpResource> zevra_server_resources();

}  // namespace zevra::mcp
