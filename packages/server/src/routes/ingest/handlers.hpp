#pragma once
// The handlers of the ingest route group (routes/ingest.cpp lists them).
// Each takes the application state and the extracted request, and answers
// 200 with a JSON body.

#include "http/router.hpp"
#include "state/app_state.hpp"

namespace zevra::server::ingest {

/// POST /api/v1/ingest/event: one hook envelope.
HttpResponse ingest_event(const AppState& state, RouteCall& call);
/// POST /api/v1/ingest/batch: several envelopes, one after another.
HttpResponse ingest_batch(const AppState& state, RouteCall& call);
/// POST /api/v1/ingest/transcript: token totals and models of a session.
HttpResponse ingest_transcript(const AppState& state, RouteCall& call);
/// GET /api/v1/ingest/status: counts over the whole store.
HttpResponse ingest_status(const AppState& state, RouteCall& call);
/// GET /api/v1/agents/status: one item per agent kind.
HttpResponse agent_status(const AppState& state, RouteCall& call);

}  // namespace zevra::server::ingest
