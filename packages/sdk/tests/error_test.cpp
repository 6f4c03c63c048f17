/*
 * Table test that fixes the exact message text of every ZevraError kind: a fixed prefix per kind
 * followed by its payload. ContextWindowExceeded prints its two counts as "a > b", and RateLimited
 * appends "s" to the seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevra/sdk/error.hpp"

namespace zevra::sdk {
namespace {

using Z = ZevraError;

TEST(ZevraErrorMessage, EveryKind) {
  struct Case {
    ZevraError error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Z::LlmApi{"503"}, "LLM API error: 503"},
      {Z::ToolExecution{"exit 1"}, "Tool execution error: exit 1"},
      {Z::ContextWindowExceeded{130, 128}, "Context window exceeded: 130 > 128"},
      {Z::ContextWindowExceeded{UINT64_MAX, 0}, "Context window exceeded: 18446744073709551615 > 0"},
      {Z::RateLimited{30}, "Rate limited, retry after 30s"},
      {Z::SessionNotFound{"abc"}, "Session not found: abc"},
      {Z::Configuration{"bad"}, "Configuration error: bad"},
      {Z::Internal{"oops"}, "Internal error: oops"},
      {Z::Plugin{""}, "Plugin error: "},
      {Z::Checkpoint{"c"}, "Checkpoint error: c"},
      {Z::Audit{"a"}, "Audit error: a"},
      {Z::InterventionFailed{"i"}, "Intervention failed: i"},
      {Z::CircuitBroken{"open"}, "Circuit broken: open"},
      // Payloads are copied verbatim: no quoting, no escaping, no formatting.
      {Z::Internal{"say \"hi\"\nthen {} {0}"}, "Internal error: say \"hi\"\nthen {} {0}"},
  };
  // Compares whole strings, so any change in prefix, spacing or punctuation fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace zevra::sdk
