#pragma once
// One HTTP answer as the router builds it: a plain body, an event stream, or
// a WebSocket upgrade that the HTTP server completes.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::server {

class EventStream;
class WebSocketSession;

struct HttpResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// When set, the body is this open-ended stream (chunked on HTTP/1.1).
  std::shared_ptr<EventStream> event_stream;
  /// When set, the request is a valid WebSocket opening handshake: the server
  /// switches protocols (adding `headers`) and runs this session on the socket.
  std::shared_ptr<WebSocketSession> websocket;
  /// HEAD: the headers of the GET answer are sent, the body is not.
  bool omit_body = false;

  /// The first value of a header (exact, case-insensitive name), or nullptr.
  const std::string* header(std::string_view name) const;
  /// Replaces every value of the header by `value`.
  void set_header(std::string_view name, std::string value);
};

/// 200 (or `status`) with the compact JSON text and "application/json".
HttpResponse json_reply(const sdk::Json& body, unsigned status = 200);
/// A plain-text answer, used by the standard refusals.
HttpResponse text_reply(unsigned status, std::string text);

}  // namespace zevra::server
