#pragma once
// The log target of the ingest routes.

#include <memory>

#include <spdlog/fwd.h>

namespace zevra::server::ingest {

/// The logger of target "zevra_server::routes::ingest".
const std::shared_ptr<spdlog::logger>& ingest_log();

}  // namespace zevra::server::ingest
