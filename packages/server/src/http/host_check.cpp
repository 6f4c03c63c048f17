/*
 * Splits Host and Origin values into a lower-cased name and an optional port, then checks them
 * against fixed loopback names and a list of extra names. HostPolicy keeps only that list, built
 * by from_list or from_env, and both checks compare against it in the same way.
 */
#include "http/host_check.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "http/header_text.hpp"

namespace zevra::server {

namespace {

using detail::trim;

// The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters
// change.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct HostPort {
  std::string name;  // lower-cased; IPv6 keeps its brackets
  std::optional<unsigned> port;
};

/// Splits "name[:port]" / "[v6][:port]"; nullopt when malformed.
std::optional<HostPort> split_host(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view name, rest;
  // A bracketed IPv6 name runs through the ']': "[::1]:3000" gives the name "[::1]" and the rest
  // ":3000".
  if (s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = s.substr(0, close + 1);
    rest = s.substr(close + 1);
  } else {
    auto colon = s.find(':');
    name = s.substr(0, colon);
    // Without brackets the name ends at the first colon, so "a:b:c" leaves ":b:c", which then
    // fails the digit check.
    rest = colon == std::string_view::npos ? std::string_view{} : s.substr(colon);
  }
  // "[]" is refused as an empty IPv6 name.
  if (name.empty() || (name.size() == 2 && name.front() == '[')) return std::nullopt;
  for (char c : name)
    if (c == '/' || c == '@' || c == ' ' || c == '\\' || c == '?' || c == '#') return std::nullopt;
  std::optional<unsigned> port;
  if (!rest.empty()) {
    // The size bound allows one to five digits: ":" alone and ":123456" are refused.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    port = value;
  }
  return HostPort{lower(name), port};
}

bool is_loopback_name(const std::string& name) {
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace

HostPolicy HostPolicy::from_list(std::string_view list) {
  HostPolicy p;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = trim(list.substr(0, comma));
    // Empty items, such as those from ",," or a trailing comma, are dropped. An item like
    // "b.test:8080" is kept whole and compared against "name:port".
    if (!item.empty()) p.extra_.push_back(lower(item));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return p;
}

HostPolicy HostPolicy::from_env() {
  // When the variable is unset, the list is empty and only the loopback names pass.
  const char* v = std::getenv("ZEVRA_ALLOWED_HOSTS");
  return v ? from_list(v) : HostPolicy{};
}

bool HostPolicy::host_allowed(std::string_view host) const {
  auto hp = split_host(trim(host));
  if (!hp) return false;
  if (is_loopback_name(hp->name)) return true;
  // A Host without a port names port 80, the default of plain http (the
  // only scheme this server speaks), as a browser leaves it out.
  const std::string with_port = hp->name + ":" + std::to_string(hp->port.value_or(80u));
  // An entry matches either the bare name, which allows any port, or "name:port" exactly. For
  // example, Host "A.test" gives "a.test" and "a.test:80", which an entry "a.test:8080" does not
  // match.
  return std::any_of(extra_.begin(), extra_.end(),
                     [&](const std::string& e) { return e == hp->name || e == with_port; });
}

bool HostPolicy::origin_allowed(std::string_view origin, std::uint16_t own_port) const {
  origin = trim(origin);
  // A value with no "://", such as "null", has no scheme and is refused.
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  const auto scheme = lower(origin.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  auto hp = split_host(origin.substr(sep + 3));
  if (!hp) return false;
  // An origin leaves out the scheme's default port.
  const unsigned port = hp->port.value_or(scheme == "http" ? 80u : 443u);
  // The guard on own_port means an unknown port never matches, even for a value with ":0".
  // Loopback at https or at another port still falls through to the extra list.
  if (scheme == "http" && is_loopback_name(hp->name) && own_port != 0 && port == own_port) return true;
  const std::string with_port = hp->name + ":" + std::to_string(port);
  return std::any_of(extra_.begin(), extra_.end(),
                     [&](const std::string& e) { return e == hp->name || e == with_port; });
}

}  // namespace zevra::server
