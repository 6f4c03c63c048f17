#pragma once
// The list of MCP servers known to this process, in the order added. Names
// need not be unique. The list connects to nothing; it only remembers.
//
// Not synchronised: an owner shared between threads guards it with a mutex.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/mcp/mcp_server_config.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::mcp {

/// Why an entry was not added.
struct McpAddError {
  enum class Kind { ListFull, TextTooLong };
  Kind kind;
  std::string message;
};

class McpClient {
 public:
  /// The most entries the list holds.
  static constexpr std::size_t kMaxServers = 1000;
  /// The longest name, transport or endpoint text, in bytes.
  static constexpr std::size_t kMaxTextBytes = 4096;

  /// Appends the entry at the end and answers the number of entries after
  /// it; refuses it when the list is full or one of its texts is too long.
  sdk::Result<std::size_t, McpAddError> add_server(McpServerConfig config);
  /// Takes every entry of that name (exact comparison) out of the list;
  /// answers how many were taken.
  std::size_t remove_servers(std::string_view name);

  const std::vector<McpServerConfig>& servers() const noexcept { return servers_; }
  std::size_t size() const noexcept { return servers_.size(); }

 private:
  std::vector<McpServerConfig> servers_;
};

}  // namespace zevra::mcp
