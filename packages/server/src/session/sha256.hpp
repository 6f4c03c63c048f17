#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for deriving short file names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zevra::server::detail {

std::array<std::uint8_t, 32> sha256(std::string_view data);
/// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

}  // namespace zevra::server::detail
