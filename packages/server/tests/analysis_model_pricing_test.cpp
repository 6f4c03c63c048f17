// Model price table (row order, lower-casing) and duration texts.

#include <gtest/gtest.h>

#include "analysis/duration_text.hpp"
#include "analysis/model_pricing.hpp"
#include "zevra/sdk/json.hpp"

namespace zevra::server::sessions {
namespace {

// Each name is matched against the price rows in order. "opus-sonnet" gets Opus and "deepseek-o3"
// gets the o-series, which shows those rows are tried first. Case is ignored ("GPT-4O",
// "CLAUDE-OPUS"). Empty or unmatched names fall back to the default row, priced like Sonnet.
TEST(ModelPricing, FirstMatchingRowWins) {
  struct Row {
    const char* model;
    double input, output;
    const char* family;
  };
  const Row rows[] = {
      {"claude-opus-4", 0.000015, 0.000075, "Claude Opus"},
      {"claude-sonnet-4-5", 0.000003, 0.000015, "Claude Sonnet"},
      {"claude-3-haiku", 0.0000008, 0.000004, "Claude Haiku"},
      {"claude-fable-1", 0.000003, 0.000015, "Claude Fable"},
      {"claude-2.1", 0.000003, 0.000015, "Claude (default)"},
      {"opus-sonnet", 0.000015, 0.000075, "Claude Opus"},  // row order settles overlaps
      {"gpt-4o-mini", 0.0000025, 0.00001, "GPT-4o"},
      {"GPT-4O", 0.0000025, 0.00001, "GPT-4o"},
      {"gpt-4-turbo", 0.00003, 0.00006, "GPT-4"},
      {"gpt-3.5-turbo", 0.0000005, 0.0000015, "GPT-3.5"},
      {"gpt-35-turbo", 0.0000025, 0.00001, "GPT (default)"},
      {"o1-preview", 0.000015, 0.00006, "OpenAI o-series"},
      {"o3-mini", 0.000015, 0.00006, "OpenAI o-series"},
      {"gemini-pro1", 0.000015, 0.00006, "OpenAI o-series"},
      {"deepseek-o3", 0.000015, 0.00006, "OpenAI o-series"},
      {"gpt-5", 0.0000025, 0.00001, "GPT (default)"},
      {"deepseek-chat", 0.00000027, 0.0000011, "DeepSeek"},
      {"gemini-1.5-pro", 0.00000125, 0.000005, "Gemini"},
      {"", 0.000003, 0.000015, "unknown (using default)"},
      {"unknown", 0.000003, 0.000015, "unknown (using default)"},
      {"llama-3", 0.000003, 0.000015, "unknown (using default)"},
      {"CLAUDE-OPUS", 0.000015, 0.000075, "Claude Opus"},
      // Full Unicode lower-casing: U+212A KELVIN SIGN is "k".
      {"\xE2\x84\xAA" "laude-haiku", 0.0000008, 0.000004, "Claude Haiku"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    const ModelPrice p = model_pricing(r.model);
    // The prices are compared with exact double equality, so each table literal must match the
    // expected value to the last bit.
    EXPECT_EQ(p.input_per_token, r.input);
    EXPECT_EQ(p.output_per_token, r.output);
    EXPECT_EQ(p.display_name, r.family);
  }
}

TEST(ModelPricing, PerMillionFiguresKeepFloatDigits) {
  // Scaling to per-million figures exposes float error: 0.0000008 × 1e6 gives 0.7999999999999999.
  // Whole results keep a ".0", as in "15.0".
  EXPECT_EQ(sdk::to_json_text(model_pricing("haiku").input_per_token * 1000000.0), "0.7999999999999999");
  EXPECT_EQ(sdk::to_json_text(model_pricing("sonnet").output_per_token * 1000000.0), "15.0");
  EXPECT_EQ(sdk::to_json_text(model_pricing("deepseek").input_per_token * 1000000.0), "0.27");
}

TEST(FormatDuration, Limits) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {-5, "-5s"},     {0, "0s"},       {59, "59s"},       {60, "1m 0s"},
      {3599, "59m 59s"}, {3600, "1h 0m"}, {3661, "1h 1m"}, {90061, "25h 1m"},
      {-3600, "-3600s"}, {INT64_MIN, "-9223372036854775808s"}, {INT64_MAX, "2562047788015215h 30m"},
  };
  // Under 60 seconds the text is "Ns". Under 3600 it is "Xm Ys". From 3600 up it is "Xh Ym", with
  // seconds dropped and hours unbounded, so 90061 gives "25h 1m". Any negative value stays raw
  // seconds. INT64_MAX is 2562047788015215 hours plus 1807 seconds, giving "… 30m". INT64_MIN
  // prints without overflow.
  for (const auto& [secs, text] : rows) EXPECT_EQ(format_duration(secs), text) << secs;
}

}  // namespace
}  // namespace zevra::server::sessions
