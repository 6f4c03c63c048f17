#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> marketplace_routes() { return {}; }

}  // namespace zevra::server
