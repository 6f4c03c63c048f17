/*
 * Names severity levels and issue categories for display.
 */
#include "zevra/sdk/detection.hpp"

namespace zevra::sdk {

// Category names are looked up by variant index, so the table needs one name per alternative, in
// variant order.
static_assert(std::size(kIssueCategoryNames) == std::variant_size_v<IssueCategory::Kind>);

std::string_view name_of(Severity s) {
  switch (s) {
    case Severity::Info: return "Info";
    case Severity::Warning: return "Warning";
    case Severity::Error: return "Error";
    case Severity::Critical: return "Critical";
  }
  return "?";
}

std::string_view IssueCategory::name() const { return kIssueCategoryNames[kind.index()]; }

}  // namespace zevra::sdk
