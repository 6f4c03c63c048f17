/*
 * Keeps the MCP server list within its limits. add_server checks the three texts first and the
 * list size second, so an over-long entry offered to a full list is refused as TextTooLong, and
 * only an accepted entry is stored. remove_servers erases by exact name match.
 */
#include "zevra/mcp/client.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zevra::mcp {

sdk::Result<std::size_t, McpAddError> McpClient::add_server(McpServerConfig config) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"name", &config.name}, {"transport", &config.transport}, {"endpoint", &config.endpoint}};
  for (const auto& [field, text] : texts)
    if (text->size() > kMaxTextBytes)
      return sdk::make_err(McpAddError{McpAddError::Kind::TextTooLong,
                                       fmt::format("\"{}\" is longer than {} bytes", field, kMaxTextBytes)});
  if (servers_.size() >= kMaxServers)
    return sdk::make_err(McpAddError{McpAddError::Kind::ListFull,
                                     fmt::format("the MCP server list is full ({} entries)", kMaxServers)});
  servers_.push_back(std::move(config));
  return servers_.size();
}

std::size_t McpClient::remove_servers(std::string_view name) {
  return std::erase_if(servers_, [&](const McpServerConfig& c) { return c.name == name; });
}

}  // namespace zevra::mcp
