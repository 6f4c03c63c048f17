// Version-4 UUIDs from Boost's random generator.

#include "zevra/sdk/uuid.hpp"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace zevra::sdk {

Uuid Uuid::new_v4() {
  // One generator per thread: the generator is not safe to share, and seeding
  // it once per thread keeps new_v4 cheap.
  thread_local boost::uuids::random_generator gen;
  const boost::uuids::uuid u = gen();
  Uuid out;
  std::copy(u.begin(), u.end(), out.bytes.begin());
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
