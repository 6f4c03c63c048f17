#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> admin_routes() { return {}; }

}  // namespace zevra::server
