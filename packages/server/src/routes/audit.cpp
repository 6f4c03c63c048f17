#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> audit_routes() { return {}; }

}  // namespace zevra::server
