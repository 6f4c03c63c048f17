#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> skills_routes() { return {}; }

}  // namespace zevra::server
