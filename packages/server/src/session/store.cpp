/*
 * Hashes session ids with a seed drawn once per process from std::random_device, so bucket
 * placement and map order differ between runs; new_store returns an empty store.
 */
#include "session/store.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace zevra::server {

namespace {

std::uint64_t process_seed() {
  // A static local is set up once, thread-safely, on first call; every later hash reuses that
  // seed.
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ std::uint64_t{rd()} ^ 0x243F6A8885A308D3ull;
  }();
  return seed;
}

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::size_t SessionIdHash::operator()(std::string_view s) const noexcept {
  const std::uint64_t seed = process_seed();
  // Mixing in the length keeps ids apart that differ only by trailing zero bytes: "ab" and "ab\0"
  // pad to the same tail word.
  std::uint64_t h = mix(seed ^ (s.size() * 0x9E3779B97F4A7C15ull));
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix(h ^ (w + seed));
  }
  std::uint64_t tail = 0;
  // The last 1 to 7 bytes are copied into a zeroed word, so nothing past the id's end is read.
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  h = mix(h ^ (tail + seed) ^ 0x5851F42D4C957F2Dull);
  return static_cast<std::size_t>(h);
}

SessionStore new_store() { return SessionStore{}; }

}  // namespace zevra::server
