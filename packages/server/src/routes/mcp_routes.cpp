#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> mcp_routes_routes() { return {}; }

}  // namespace zevra::server
