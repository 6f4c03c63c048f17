#pragma once
// The files under packages/server/assets/, compiled into the library.

#include <optional>
#include <string_view>

namespace zevra::server {

/// The bytes of an embedded file, by its path below assets/
/// ("dashboard/index.html", "hooks/observe_hook.mjs"); nullopt for any other
/// name.
std::optional<std::string_view> embedded_asset(std::string_view name);

}  // namespace zevra::server
