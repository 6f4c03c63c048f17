#pragma once
// The system's version, as every part of it reports it.

namespace zevra::sdk {

inline constexpr char kVersion[] = "0.3.0";

}  // namespace zevra::sdk
