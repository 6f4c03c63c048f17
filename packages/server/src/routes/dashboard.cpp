#include "app.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> dashboard_routes() {
  return {{"GET", "/", [](const AppState&, RouteCall&) { return serve_index(); }}};
}

}  // namespace zevra::server
