#pragma once
// Version-4 UUIDs, written as 36 lower-case characters (8-4-4-4-12).

#include <array>
#include <cstdint>
#include <string>

namespace zevra::sdk {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  /// A new random version-4 UUID. Thread-safe.
  static Uuid new_v4();
  std::string to_string() const;
  void write(std::string& out) const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// Shorthand for Uuid::new_v4().to_string().
std::string new_uuid_string();

}  // namespace zevra::sdk
