#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> sessions_routes() { return {}; }

}  // namespace zevra::server
