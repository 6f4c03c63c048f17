#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> auth_routes() { return {}; }

}  // namespace zevra::server
