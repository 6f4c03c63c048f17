#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> ingest_routes() { return {}; }

}  // namespace zevra::server
