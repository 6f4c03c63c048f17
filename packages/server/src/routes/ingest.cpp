// The ingest route group: hook events, batches and transcripts in, and the
// ingest and agent status out. The handlers live under routes/ingest/.

#include "routes/ingest/handlers.hpp"
#include "routes/route_table.hpp"

namespace zevra::server {

std::vector<GroupRoute> ingest_routes() {
  return {
      {"POST", "/api/v1/ingest/event", ingest::ingest_event},
      {"POST", "/api/v1/ingest/transcript", ingest::ingest_transcript},
      {"GET", "/api/v1/agents/status", ingest::agent_status},
      {"POST", "/api/v1/ingest/batch", ingest::ingest_batch},
      {"GET", "/api/v1/ingest/status", ingest::ingest_status},
  };
}

}  // namespace zevra::server
