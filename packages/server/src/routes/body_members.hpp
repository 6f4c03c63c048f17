#pragma once
// Reading members of a request body that may hold any JSON value: a member
// counts only when the body is an object holding it with the expected type.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::server {

/// The body's member `key` when the body is an object and the member is a
/// text (the empty text included).
inline std::optional<std::string> text_member(const sdk::Json& body, std::string_view key) {
  const sdk::Json* m = sdk::find_member(body, key);
  if (!m) return std::nullopt;
  auto s = sdk::read_string(*m);
  if (!s) return std::nullopt;
  return std::string(*s);
}

/// The text elements of the body's array member `key`, in order; empty when
/// the member is absent or not an array.
inline std::vector<std::string> text_list_member(const sdk::Json& body, std::string_view key) {
  std::vector<std::string> out;
  const sdk::Json* m = sdk::find_member(body, key);
  if (!m || !m->is_array()) return out;
  for (const sdk::Json& e : *m)
    if (auto s = sdk::read_string(e)) out.emplace_back(*s);
  return out;
}

}  // namespace zevra::server
