/*
 * Finds the user's home folder from the environment: USERPROFILE first, then HOME, each taken only
 * when its value is well-formed UTF-8, which is_valid_utf8 checks sequence by sequence from each
 * lead byte.
 */
#include "zevra/server/home_dir.hpp"

#include <cstdlib>
#include <string_view>

namespace zevra::server::dirs {

namespace {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // These bound the second byte. 0xE0 raises its floor to 0xA0 to reject overlong forms, 0xED
    // lowers its ceiling to 0x9F to reject surrogates, and 0xF0 and 0xF4 keep four-byte values
    // within U+10000..U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is ill-formed.
    if (i + len > s.size()) return false;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::optional<std::string> home_dir() {
  // A set but empty USERPROFILE still wins over HOME.
  if (auto v = env_text("USERPROFILE")) return v;
  if (auto v = env_text("HOME")) return v;
  return std::nullopt;
}

}  // namespace zevra::server::dirs
