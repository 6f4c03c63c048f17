#pragma once
// Small helpers for the detector tests: observation lists from JSON texts and
// checks of the fields every issue shares.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/detection.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::detectors::testing {

using sdk::Json;

inline Json obs(std::string_view text) { return Json::parse(text); }

inline std::vector<Json> list(std::initializer_list<std::string_view> texts) {
  std::vector<Json> out;
  for (std::string_view t : texts) out.push_back(Json::parse(t));
  return out;
}

/// `n` copies of one observation.
inline std::vector<Json> repeat(std::string_view text, std::size_t n) {
  return std::vector<Json>(n, Json::parse(text));
}

inline std::vector<std::string> strategies(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

/// A version-4 UUID text: 8-4-4-4-12 lower-case hex digits, version nibble 4,
/// variant bits 10.
inline bool is_v4_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

}  // namespace zevra::detectors::testing
