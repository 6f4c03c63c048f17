/*
 * Provides the accessors of HttpRequest and HttpResponse and two reply builders. Each call to
 * path, query or target_authority splits the raw target afresh through split_target into an
 * optional authority and the rest; nothing is cached. Request headers are matched exactly, since
 * their names arrive lower-cased, while response headers are matched ignoring case.
 */
#include <algorithm>

#include "http/header_text.hpp"
#include "http/http_request.hpp"
#include "http/http_response.hpp"

namespace zevra::server {

using detail::iequals;

namespace {

struct TargetParts {
  std::optional<std::string_view> authority;  // absolute form only
  std::string_view rest;                      // path and query
};

/// Splits an absolute-form http(s) target into its authority and the rest;
/// any other target is all rest.
TargetParts split_target(std::string_view t) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && iequals(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      // npos is the largest size_t, so the min picks whichever of '/' and '?' comes first. For
      // example, "localhost:3000?a=b" gives the authority "localhost:3000" and the rest "?a=b".
      const auto end = std::min(t.find('/'), t.find('?'));
      if (end == std::string_view::npos) return {t, {}};
      return {t.substr(0, end), t.substr(end)};
    }
  }
  return {std::nullopt, t};
}

}  // namespace

std::string_view HttpRequest::path() const {
  const TargetParts parts = split_target(target);
  std::string_view p = parts.rest.substr(0, parts.rest.find('?'));
  if (parts.authority && p.empty()) return "/";
  return p;
}

std::optional<std::string_view> HttpRequest::query() const {
  const std::string_view rest = split_target(target).rest;
  // The query comes from the rest only, so a '?' can never be taken from the authority.
  auto q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return rest.substr(q + 1);
}

std::optional<std::string_view> HttpRequest::target_authority() const { return split_target(target).authority; }

// The compare is exact, so a caller must pass the name in lower case: "Host" finds nothing.
const std::string* HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return &v;
  return nullptr;
}

std::vector<std::string_view> HttpRequest::header_values(std::string_view lower_name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (k == lower_name) out.emplace_back(v);
  return out;
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  // Erasing first leaves exactly one value, moved to the end, with the name's case as given here.
  std::erase_if(headers, [&](const auto& kv) { return iequals(kv.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

HttpResponse json_reply(const sdk::Json& body, unsigned status) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  // The body is compact JSON, as produced by sdk::to_json_text.
  r.body = sdk::to_json_text(body);
  return r;
}

HttpResponse text_reply(unsigned status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

}  // namespace zevra::server
