#pragma once
// The compliance frameworks a report can be made for.

#include <cstdint>
#include <string_view>

namespace zevra::compliance {

enum class ComplianceFramework : std::uint8_t { EuAiAct, Soc2Type2, Iso27001, Gdpr, Hipaa, PciDss };

/// The framework's JSON text, its name ("EuAiAct", "Soc2Type2", ...).
std::string_view framework_name(ComplianceFramework f) noexcept;

}  // namespace zevra::compliance
