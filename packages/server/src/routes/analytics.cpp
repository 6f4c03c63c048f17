#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> analytics_routes() { return {}; }

}  // namespace zevra::server
