// Version-4 UUIDs from the kernel's random source, drawn in blocks.

#include "zevra/sdk/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace zevra::sdk {

namespace {

// Bumped in a forked child, so that no thread of the child hands out bytes
// its parent has buffered (and may hand out too).
std::atomic<unsigned> g_fork_generation{0};

void register_fork_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
  });
}

// One system call per 256 UUIDs instead of one per UUID: a cycle that reports
// hundreds of issues would otherwise spend a tenth of its time in getrandom.
struct RandomBlock {
  unsigned char bytes[4096];
  std::size_t used = sizeof(bytes);
  unsigned generation = 0;

  bool refill() {
    std::size_t filled = 0;
    while (filled < sizeof(bytes)) {
      const ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      filled += static_cast<std::size_t>(n);
    }
    used = 0;
    generation = g_fork_generation.load(std::memory_order_relaxed);
    return true;
  }

  bool take(unsigned char* out, std::size_t n) {
    if (used + n > sizeof(bytes) || generation != g_fork_generation.load(std::memory_order_relaxed)) {
      if (!refill()) return false;
    }
    std::memcpy(out, bytes + used, n);
    std::memset(bytes + used, 0, n);  // handed-out bytes do not linger
    used += n;
    return true;
  }
};

}  // namespace

Uuid Uuid::new_v4() {
  register_fork_handler();
  thread_local RandomBlock block;
  Uuid out;
  if (!block.take(out.bytes.data(), out.bytes.size())) {
    // The kernel refused (very old kernel or a seccomp filter): Boost's
    // generator finds another source, or throws as before.
    thread_local boost::uuids::random_generator gen;
    const boost::uuids::uuid u = gen();
    std::copy(u.begin(), u.end(), out.bytes.begin());
    return out;
  }
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);  // version 4
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return out;
}

void Uuid::write(std::string& out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[36];
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[n++] = '-';
    buf[n++] = kHex[bytes[i] >> 4];
    buf[n++] = kHex[bytes[i] & 0xF];
  }
  out.append(buf, n);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  write(out);
  return out;
}

std::string new_uuid_string() { return Uuid::new_v4().to_string(); }

}  // namespace zevra::sdk
