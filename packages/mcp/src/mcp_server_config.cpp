/*
 * Turns a server entry into a JSON object of its three texts.
 */
#include "zevra/mcp/mcp_server_config.hpp"

namespace zevra::mcp {

sdk::Json to_json(const McpServerConfig& c) {
  return sdk::Json{{"name", c.name}, {"transport", c.transport}, {"endpoint", c.endpoint}};
}

}  // namespace zevra::mcp
