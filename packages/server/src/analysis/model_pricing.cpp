/*
 * Maps a model name to its per-token input and output prices and a display family by matching
 * words in the lowercased name against an ordered table. The first row whose word or second word
 * appears anywhere in the name wins. A name matching no row gets the default row.
 */
#include "analysis/model_pricing.hpp"

#include "zevra/sdk/text.hpp"

namespace zevra::server::sessions {

namespace {

struct PriceRow {
  std::string_view word;
  // The second word lets one row cover two model names; it is tried only when it is not empty.
  std::string_view other_word;  // a second match word, or empty
  double input;
  double output;
  std::string_view display;
};

// First match wins: the more specific words stand before the general ones.
constexpr PriceRow kRows[] = {
    {"opus", "", 0.000015, 0.000075, "Claude Opus"},
    {"sonnet", "", 0.000003, 0.000015, "Claude Sonnet"},
    {"haiku", "", 0.0000008, 0.000004, "Claude Haiku"},
    {"fable", "", 0.000003, 0.000015, "Claude Fable"},
    {"claude", "", 0.000003, 0.000015, "Claude (default)"},
    {"gpt-4o", "", 0.0000025, 0.00001, "GPT-4o"},
    {"gpt-4", "", 0.00003, 0.00006, "GPT-4"},
    {"gpt-3.5", "", 0.0000005, 0.0000015, "GPT-3.5"},
    {"o1", "o3", 0.000015, 0.00006, "OpenAI o-series"},
    {"gpt", "", 0.0000025, 0.00001, "GPT (default)"},
    {"deepseek", "", 0.00000027, 0.0000011, "DeepSeek"},
    {"gemini", "", 0.00000125, 0.000005, "Gemini"},
};

constexpr PriceRow kDefault{"", "", 0.000003, 0.000015, "unknown (using default)"};

}  // namespace

ModelPrice model_pricing(std::string_view model) {
  // Lowercasing makes the match case-insensitive, so "Claude-3-OPUS" finds the "opus" row.
  const std::string lower = sdk::to_lower(model);
  const std::string_view name(lower);
  const PriceRow* row = &kDefault;
  // The order decides between rows whose words overlap. For example, "gpt-4o-mini" meets "gpt-4o"
  // before "gpt-4" and "gpt", so it gets the GPT-4o prices.
  for (const PriceRow& r : kRows) {
    if (name.find(r.word) != std::string_view::npos ||
        (!r.other_word.empty() && name.find(r.other_word) != std::string_view::npos)) {
      row = &r;
      break;
    }
  }
  return ModelPrice{row->input, row->output, std::string(row->display)};
}

}  // namespace zevra::server::sessions
