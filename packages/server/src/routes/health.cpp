#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> health_routes() { return {}; }

}  // namespace zevra::server
