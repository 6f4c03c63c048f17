#pragma once
// Which Host and Origin headers the dashboard server answers.
//
// The server listens on the loopback interface only; checking Host keeps a
// web page on another name (DNS rebinding) from talking to it, and checking
// Origin keeps other sites' scripts out. Loopback names (127.0.0.1,
// localhost, [::1], any port) always pass; more host names can be allowed
// through ZEVRA_ALLOWED_HOSTS (comma-separated).

#include <string>
#include <string_view>
#include <vector>

namespace zevra::server {

class HostPolicy {
 public:
  HostPolicy() = default;
  /// Extra allowed names from a comma-separated list ("a.test, b.test:8080").
  /// An entry without a port allows every port of that name.
  static HostPolicy from_list(std::string_view comma_separated);
  /// From the environment variable ZEVRA_ALLOWED_HOSTS (unset: loopback only).
  static HostPolicy from_env();

  /// A Host header value ("localhost:3000", "[::1]", ...).
  bool host_allowed(std::string_view host) const;
  /// An Origin header value: http or https with an allowed host, no path.
  bool origin_allowed(std::string_view origin) const;

  const std::vector<std::string>& extra_hosts() const { return extra_; }

 private:
  std::vector<std::string> extra_;  // lower-cased
};

}  // namespace zevra::server
