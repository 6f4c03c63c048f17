#include "routes/ingest/builtin_checks.hpp"

namespace zevra::server::ingest {

BuiltinFindings detect_from_events(const SessionState&) { return {}; }

void record_secret_scan(SessionState&, const BuiltinFindings&) {}

}  // namespace zevra::server::ingest
