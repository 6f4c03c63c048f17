/*
 * Builds one shared logger on the first call through a function-local static, and every later call
 * returns that same logger.
 */
#include "routes/ingest/ingest_log.hpp"

#include "support/console_log.hpp"

namespace zevra::server::ingest {

const std::shared_ptr<spdlog::logger>& ingest_log() {
  static const std::shared_ptr<spdlog::logger> logger = log_target("zevra_server::routes::ingest");
  return logger;
}

}  // namespace zevra::server::ingest
