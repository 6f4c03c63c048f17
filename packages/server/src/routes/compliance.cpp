#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> compliance_routes() { return {}; }

}  // namespace zevra::server
