#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> harness_routes() { return {}; }

}  // namespace zevra::server
