#pragma once
// Building blocks shared by the built-in watchers: the observation object,
// saturating counters, keyword matching and the no-throw guard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::observers::detail {

/// An observation object holding only its "dimension" member.
inline sdk::Json observation(std::string_view dimension) {
  sdk::Json o = sdk::Json::object();
  o["dimension"] = std::string(dimension);
  return o;
}

/// An observation object built member by member. Observers run over the
/// whole history on every cycle, so this is a hot path: members given in
/// byte-wise key order ("dimension" among them) each go in right after the
/// last one, with no search down the tree and no temporary. Any order still
/// builds the same object, only slower; a repeated key keeps its first value.
class Members {
 public:
  Members& add(std::string_view key, sdk::Json value) {
    members_.emplace_hint(members_.end(), std::string(key), std::move(value));
    return *this;
  }
  /// The object; the builder is left empty.
  sdk::Json done() { return sdk::Json(std::move(members_)); }

 private:
  sdk::Json::object_t members_;
};

/// counter + 1, staying at the largest value instead of wrapping.
inline std::uint64_t bump(std::uint64_t v) { return sdk::saturating_add(v, 1); }

/// a / b in double precision, `empty` when b is 0.
inline double ratio_or(std::uint64_t a, std::uint64_t b, double empty) {
  return b == 0 ? empty : static_cast<double>(a) / static_cast<double>(b);
}

/// A fixed list of keywords matched without regard to case: both sides are
/// lower-cased with the full Unicode mapping and a keyword matches when it
/// occurs anywhere in the text.
class KeywordList {
 public:
  explicit KeywordList(std::vector<std::string_view> keywords);

  /// The matching keywords in list order, each once, as the list spells them.
  std::vector<std::string_view> matches(std::string_view text) const;
  /// How many keywords match.
  std::uint64_t count_matches(std::string_view text) const;

 private:
  std::vector<std::string_view> keywords_;
  std::vector<std::string> lowered_;
};

/// The keywords as a JSON array of strings.
sdk::Json to_json_list(const std::vector<std::string_view>& items);

/// Runs `f`, turning anything it throws (only allocation failure is possible)
/// into "no observation": an observer never throws.
template <class F>
std::optional<sdk::Json> guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zevra::observers::detail
