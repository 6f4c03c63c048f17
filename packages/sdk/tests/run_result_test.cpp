/*
 * Checks that serialize turns a HarnessRunResult into a five-key JSON object. Through
 * to_json_text, the keys come out in sorted order and a quote in agent_id is escaped. The three
 * counts stay unsigned integers, so the largest 64-bit value is written in full and not as a
 * floating-point number.
 */
#include "zevra/sdk/run_result.hpp"

#include <gtest/gtest.h>

namespace zevra::sdk {
namespace {

TEST(HarnessRunResult, JsonFormSortsKeysAndWritesIntegers) {
  struct Case {
    HarnessRunResult r;
    std::string text;
  };
  const Case cases[] = {
      {{"py-agent", 9, 0, 0, true},
       R"({"agent_id":"py-agent","detection_count":0,"intervention_count":0,"observation_count":9,"success":true})"},
      {{"", 0, 0, 0, false},
       R"({"agent_id":"","detection_count":0,"intervention_count":0,"observation_count":0,"success":false})"},
      {{"a\"b", 18446744073709551615ull, 3, 2, true},
       R"({"agent_id":"a\"b","detection_count":3,"intervention_count":2,"observation_count":18446744073709551615,"success":true})"},
  };
  for (const auto& c : cases) {
    Json j = c.r.serialize();
    EXPECT_EQ(to_json_text(j), c.text);
    ASSERT_EQ(j.size(), 5u);
    for (const char* k : {"observation_count", "detection_count", "intervention_count"})
      EXPECT_TRUE(j[k].is_number_unsigned()) << k;
  }
}

}  // namespace
}  // namespace zevra::sdk
