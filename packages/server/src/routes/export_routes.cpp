#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> export_routes_routes() { return {}; }

}  // namespace zevra::server
