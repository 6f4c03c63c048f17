#pragma once
// Which Host and Origin headers the dashboard server answers.
//
// The server listens on the loopback interface only; checking Host keeps a
// web page on another name (DNS rebinding) from talking to it, and checking
// Origin keeps every other page out, those served from another port of this
// machine included. Host: loopback names (127.0.0.1, localhost, [::1], any
// port) always pass. Origin: only the server's own pages pass, that is http
// on a loopback name at the port the request came in on. More host names
// can be allowed for both through ZEVRA_ALLOWED_HOSTS (comma-separated).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::server {

class HostPolicy {
 public:
  HostPolicy() = default;
  /// Extra allowed names from a comma-separated list ("a.test, b.test:8080").
  /// An entry without a port allows every port of that name. Names compare
  /// without regard to case.
  static HostPolicy from_list(std::string_view comma_separated);
  /// From the environment variable ZEVRA_ALLOWED_HOSTS (unset: loopback only).
  static HostPolicy from_env();

  /// A Host header value ("localhost:3000", "[::1]", ...); one without a
  /// port is at port 80.
  bool host_allowed(std::string_view host) const;
  /// An Origin header value ("scheme://host[:port]", no path) on a request
  /// that came in on `own_port` (0: unknown, so no loopback origin is this
  /// server's own): http on a loopback name at `own_port`, or http or https
  /// on an extra name (a port left out is the scheme's default).
  bool origin_allowed(std::string_view origin, std::uint16_t own_port) const;

  const std::vector<std::string>& extra_hosts() const { return extra_; }

 private:
  std::vector<std::string> extra_;  // lower-cased
};

}  // namespace zevra::server
