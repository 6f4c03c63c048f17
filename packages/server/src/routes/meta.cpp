#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> meta_routes() { return {}; }

}  // namespace zevra::server
