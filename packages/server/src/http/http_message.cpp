#include "http/header_text.hpp"
#include "http/http_request.hpp"
#include "http/http_response.hpp"

namespace zevra::server {

using detail::iequals;

std::string_view HttpRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> HttpRequest::query() const {
  std::string_view t(target);
  auto q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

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
  std::erase_if(headers, [&](const auto& kv) { return iequals(kv.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

HttpResponse json_reply(const sdk::Json& body, unsigned status) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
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
