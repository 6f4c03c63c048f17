#pragma once
// The ingest envelope: the JSON object a hook script posts for one hook, and
// the same form as an element of a batch.
//
// Read key by key: a body that is not an object has none of the keys, and
// every key that is absent or of another type takes its default. "cwd", the
// flag "clearsNotification" and unknown keys are not read.

#include <cstdint>
#include <string>

#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {

struct IngestEnvelope {
  std::string hook_name = "unknown";
  std::string session_id = "unknown";
  std::string agent_id = "unknown";
  std::string agent_class = "default";
  std::string tool_name;
  /// Milliseconds since the epoch; 0 when absent or not an integer in
  /// [0, 2^64-1].
  std::uint64_t timestamp = 0;
  /// The payload kept whole; an empty object when absent.
  sdk::Json payload = sdk::Json::object();
  /// "flags"."startsSession" / "stopsSession" is the literal true.
  bool starts_session = false;
  bool stops_session = false;
};

/// The event route's reading of a request body. The payload is moved out of
/// `body`.
IngestEnvelope read_envelope(sdk::Json& body);

/// A batch element's reading: the agent id defaults to "root"; "agentClass"
/// and "timestamp" are not read (the batch's class and the time of arrival
/// apply). The payload is moved out of `element`.
IngestEnvelope read_batch_element(sdk::Json& element);

}  // namespace zevra::server::ingest
