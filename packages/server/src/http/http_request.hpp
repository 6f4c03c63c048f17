#pragma once
// One HTTP request as the router sees it, independent of the wire library.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevra::server {

struct HttpRequest {
  std::string method;  // as received ("GET", "POST", ...)
  std::string target;  // the raw request-target ("/api/v1/x?a=b")
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  /// Header fields in arrival order; names lower-cased, values as received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The body was over the size limit and was not read (`body` is empty); a
  /// handler that takes a JSON body refuses the request with 413.
  bool body_too_large = false;

  /// The target without its query string.
  std::string_view path() const;
  /// The text after the first '?', when there is one.
  std::optional<std::string_view> query() const;
  /// The first value of a header (name given in lower case), or nullptr.
  const std::string* header(std::string_view lower_name) const;
  /// Every value of a header (name given in lower case), in arrival order.
  std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

}  // namespace zevra::server
