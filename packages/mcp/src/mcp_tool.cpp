/*
 * Turns a tool into a JSON object of its name and description.
 */
#include "zevra/mcp/mcp_tool.hpp"

namespace zevra::mcp {

sdk::Json to_json(const McpTool& t) { return sdk::Json{{"name", t.name}, {"description", t.description}}; }

}  // namespace zevra::mcp
