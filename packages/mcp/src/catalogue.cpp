/*
 * Builds the MCP server's fixed tool and resource lists as fresh vectors on each call. The order
 * written here is the catalogue order the tests check, and "{id}" stays literal text in the
 * resource addresses.
 */
#include "zevra/mcp/catalogue.hpp"

namespace zevra::mcp {

std::vector<McpTool> zevra_server_tools() {
  return {
      {"zevra.run_agent", "Start agent with Zevra harness"},
      {"zevra.pause_session", "Pause a running session"},
      {"zevra.resume_session", "Resume a paused session"},
      {"zevra.explain_session", "Get audit report"},
  };
}

std::vector<McpResource> zevra_server_resources() {
  return {
      {"zevra://sessions", "List active sessions"},
      {"zevra://sessions/{id}/health", "Health score"},
      {"zevra://sessions/{id}/audit", "Audit trail"},
      {"zevra://sessions/{id}/interventions", "Intervention history"},
      {"zevra://detectors", "Available detectors"},
      {"zevra://strategies", "Available strategies"},
  };
}

}  // namespace zevra::mcp
