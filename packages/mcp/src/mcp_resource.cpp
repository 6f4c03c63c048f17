/*
 * Turns a resource into a JSON object of its uri and description.
 */
#include "zevra/mcp/mcp_resource.hpp"

namespace zevra::mcp {

sdk::Json to_json(const McpResource& r) { return sdk::Json{{"uri", r.uri}, {"description", r.description}}; }

}  // namespace zevra::mcp
