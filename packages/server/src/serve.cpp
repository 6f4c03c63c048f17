#include "zevra/server/serve.hpp"

namespace zevra::server {

sdk::Status<std::string> serve(std::uint16_t) {
  return sdk::make_err(std::string("the dashboard server is not available in this build"));
}

}  // namespace zevra::server
