#pragma once
// The members of a fixed-shape record read from either of its JSON forms: an
// object (members by name) or an array (members by place, in field order).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "zevra/sdk/json.hpp"
#include "zevra/sdk/result.hpp"

namespace zevra::sdk::detail {

/// Pointers into `v`, one per name. Refusals name the record as `what`
/// ("tool result"): a missing member (the first in field order), an array of
/// another length, or a value that is neither object nor array.
template <std::size_t N>
Result<std::array<const Json*, N>> record_fields(const Json& v, std::string_view what,
                                                 const std::array<std::string_view, N>& names) {
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = find_member(v, names[i]);
      if (!out[i]) return make_err(std::string(what) + ": missing field `" + std::string(names[i]) + "`");
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() != N) {
      return make_err(std::string(what) + ": expected an array of " + std::to_string(N) + " elements, got " +
                      std::to_string(v.size()));
    }
    const auto& a = v.get_ref<const Json::array_t&>();
    for (std::size_t i = 0; i < N; ++i) out[i] = &a[i];
    return out;
  }
  return make_err(std::string(what) + ": expected an object or an array, got " + v.type_name());
}

}  // namespace zevra::sdk::detail
