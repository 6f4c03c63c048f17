#pragma once
// One HTTP request as the router sees it, independent of the wire library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevra::server {

struct HttpRequest {
  std::string method;  // as received ("GET", "POST", ...)
  /// The raw request-target: "/api/v1/x?a=b", or in absolute form
  /// "http://localhost:3000/api/v1/x?a=b".
  std::string target;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  /// The local port the request came in on (0: unknown).
  std::uint16_t local_port = 0;
  /// Header fields in arrival order; names lower-cased, values as received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The body was over the size limit and was not read (`body` is empty); a
  /// handler that takes a JSON body refuses the request with 413.
  bool body_too_large = false;
  /// The target was over the header limit and was not kept (`target` is
  /// "/"); unless the request needs no target it is refused with 414.
  bool target_too_long = false;

  /// The target's path without its query string ("/" for an absolute-form
  /// target without a path).
  std::string_view path() const;
  /// The text after the path's first '?', when there is one.
  std::optional<std::string_view> query() const;
  /// The host and port of an absolute-form http or https target
  /// ("localhost:3000" for "http://localhost:3000/x"), else nullopt.
  std::optional<std::string_view> target_authority() const;
  /// The first value of a header (name given in lower case), or nullptr.
  const std::string* header(std::string_view lower_name) const;
  /// Every value of a header (name given in lower case), in arrival order.
  std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

}  // namespace zevra::server
