#include "routes/ingest/token_estimate.hpp"

namespace zevra::server::ingest {

TokenEstimate estimate_tokens(const SessionState&) { return {100, 50}; }

std::optional<std::string> detect_model_from_env() { return std::nullopt; }

}  // namespace zevra::server::ingest
