#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> cloud_routes() { return {}; }

}  // namespace zevra::server
