// POST /api/v1/ingest/transcript: a session's token totals and models, folded
// into an existing session as a token-usage event marked "Transcript".

#include <cstdint>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "zevra/sdk/time.hpp"
#include "routes/ingest/handlers.hpp"
#include "routes/ingest/ingest_log.hpp"
#include "routes/ingest/session_create.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {

namespace {

// An absent key or a value that read_count rejects counts as 0.
std::uint64_t total(const sdk::Json& body, std::string_view key) {
  const sdk::Json* v = sdk::find_member(body, key);
  return v ? sdk::read_count(*v).value_or(0) : 0;
}

/// The first string of "models", or "unknown".
std::string first_model(const sdk::Json& body) {
  // Entries that are not strings are skipped, and a non-array "models" gives "unknown".
  if (const sdk::Json* models = sdk::find_member(body, "models"); models && models->is_array()) {
    for (const sdk::Json& m : *models) {
      if (auto name = sdk::read_string(m)) return std::string(*name);
    }
  }
  return "unknown";
}

}  // namespace

HttpResponse ingest_transcript(const AppState& state, RouteCall& call) {
  const sdk::Json& body = call.body;
  std::string session_id;
  if (const sdk::Json* v = sdk::find_member(body, "sessionId")) {
    if (auto text = sdk::read_string(*v)) session_id.assign(*text);
  }
  // This is logged before the lookup, so unknown ids are logged too, and a missing id shows as an
  // empty string.
  ingest_log()->info("Received transcript data session_id={}", quoted_field(session_id));

  const std::uint64_t input = total(body, "totalInputTokens");
  const std::uint64_t output = total(body, "totalOutputTokens");
  const std::uint64_t cache_read = total(body, "totalCacheRead");
  const std::uint64_t cache_write = total(body, "totalCacheWrite");
  {
    auto sessions = state.session_store.write();
    auto it = sessions->find(session_id);
    // A report with zero input and zero output tokens changes nothing, even when it has cache
    // counts.
    if (it != sessions->end() && (input != 0 || output != 0)) {
      SessionState& s = it->second;
      std::string model = first_model(body);
      // The name is set only while the session has none, and "unknown" is never stored as the
      // name, though it still goes into the event.
      if (!s.model_name && model != "unknown") set_model_name(s, model);
      s.total_input_tokens = sdk::saturating_add(s.total_input_tokens, input);
      s.total_output_tokens = sdk::saturating_add(s.total_output_tokens, output);
      s.total_cache_read = sdk::saturating_add(s.total_cache_read, cache_read);
      s.total_cache_write = sdk::saturating_add(s.total_cache_write, cache_write);
      // The event carries this report's totals, not the session's running sums.
      sdk::AgentEvent usage(sdk::AgentEvent::TokenUsage{s.id, input, output, cache_read, cache_write,
                                                        std::move(model), sdk::Timestamp::now()});
      store_event_with_hook(s, std::move(usage), "Transcript");
    }
  }

  // The reply is the same whether or not the data was folded in.
  sdk::Json reply = sdk::Json::object();
  reply["sessionId"] = std::move(session_id);
  reply["status"] = "ok";
  reply["synced"] = true;
  return json_reply(reply);
}

}  // namespace zevra::server::ingest
