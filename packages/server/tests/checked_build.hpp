#pragma once
// Whether the tests run in the AddressSanitizer build, whose allocator keeps
// freed memory in quarantine and reserves terabytes of address space for its
// shadow: tests of resident memory or of a capped address space skip there.

namespace zevra::server::testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace zevra::server::testing_support
