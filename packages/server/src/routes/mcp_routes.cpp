// MCP routes: the process-wide list of MCP servers, and the fixed status and
// catalogue answers of the MCP gateway and of the system's own MCP server.
// No MCP connection is made: nothing is started and nothing is discovered.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "routes/body_members.hpp"
#include "routes/route_table.hpp"
#include "zevra/mcp/catalogue.hpp"
#include "zevra/mcp/client.hpp"

namespace zevra::server {

namespace {

using sdk::Json;

/// The one server list of the process, made empty on first use and never
/// saved. The mutex is held only to copy, append or remove entries.
struct GuardedClient {
  std::mutex mutex;
  mcp::McpClient client;
};

GuardedClient& mcp_client() {
  static GuardedClient instance;
  return instance;
}

constexpr std::uint64_t kDefaultPort = 9100;

/// The body's "port": a non-negative whole number keeps its low 16 bits;
/// anything else (absent, negative, fractional, not a number) gives 9100.
std::uint64_t requested_port(const Json& body) {
  if (const Json* v = sdk::find_member(body, "port"))
    if (auto n = sdk::read_count(*v)) return *n % 65536;
  return kDefaultPort;
}

HttpResponse list_servers(const AppState&, RouteCall&) {
  Json servers = Json::array();
  {
    std::lock_guard lock(mcp_client().mutex);
    for (const auto& s : mcp_client().client.servers()) servers.push_back(mcp::to_json(s));
  }
  const std::uint64_t count = servers.size();
  return json_reply(Json{{"count", count}, {"servers", std::move(servers)}});
}

HttpResponse add_server(const AppState&, RouteCall& call) {
  mcp::McpServerConfig config{text_member(call.body, "name").value_or("unnamed"), text_member(call.body, "transport").value_or("stdio"),
                              text_member(call.body, "endpoint").value_or("")};
  std::string name = config.name;
  auto added = [&] {
    std::lock_guard lock(mcp_client().mutex);
    return mcp_client().client.add_server(std::move(config));
  }();
  if (!added) return json_reply(Json{{"error", added.error().message}});
  const std::uint64_t count = *added;
  return json_reply(Json{{"added", std::move(name)}, {"count", count}});
}

// Takes every entry of that name out of the list; the reply is the same
// whether any was listed or not.
HttpResponse remove_server(const AppState&, RouteCall& call) {
  {
    std::lock_guard lock(mcp_client().mutex);
    mcp_client().client.remove_servers(call.path_text);
  }
  return json_reply(Json{{"removed", call.path_text}});
}

HttpResponse discover(const AppState&, RouteCall&) {
  return json_reply(Json{{"count", std::uint64_t{0}}, {"discovered", Json::array()}});
}

HttpResponse gateway_status(const AppState&, RouteCall&) {
  return json_reply(Json{{"gateway", "not_started"}, {"port", std::uint64_t{0}}, {"upstream_count", std::uint64_t{0}}});
}

HttpResponse start_gateway(const AppState&, RouteCall& call) {
  return json_reply(Json{{"gateway", "started"}, {"port", requested_port(call.body)}});
}

HttpResponse zevra_server_status(const AppState&, RouteCall&) {
  return json_reply(Json{{"mcp_server", "not_started"}, {"port", std::uint64_t{0}}});
}

HttpResponse start_zevra_server(const AppState&, RouteCall& call) {
  return json_reply(Json{{"mcp_server", "started"}, {"port", requested_port(call.body)}});
}

HttpResponse list_tools(const AppState&, RouteCall&) {
  Json tools = Json::array();
  for (const auto& t : mcp::zevra_server_tools()) tools.push_back(mcp::to_json(t));
  return json_reply(Json{{"tools", std::move(tools)}});
}

HttpResponse list_resources(const AppState&, RouteCall&) {
  Json resources = Json::array();
  for (const auto& r : mcp::zevra_server_resources()) resources.push_back(mcp::to_json(r));
  return json_reply(Json{{"resources", std::move(resources)}});
}

}  // namespace

std::vector<GroupRoute> mcp_routes_routes() {
  return {
      {"GET", "/api/v1/mcp/servers", list_servers},
      {"POST", "/api/v1/mcp/servers", add_server},
      {"DELETE", "/api/v1/mcp/servers/{name}", remove_server},
      {"GET", "/api/v1/mcp/discover", discover},
      {"GET", "/api/v1/mcp/gateway", gateway_status},
      {"POST", "/api/v1/mcp/gateway", start_gateway},
      {"GET", "/api/v1/mcp/server", zevra_server_status},
      {"POST", "/api/v1/mcp/server", start_zevra_server},
      {"GET", "/api/v1/mcp/server/tools", list_tools},
      {"GET", "/api/v1/mcp/server/resources", list_resources},
  };
}

}  // namespace zevra::server
