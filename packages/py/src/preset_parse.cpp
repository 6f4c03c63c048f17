#include "preset_parse.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "zevra/sdk/text.hpp"

namespace zevra::py {
namespace {

struct Alias {
  std::string_view text;
  std::size_t preset_index;  // position in sdk::kAllPresets
};

// Every accepted text, lower case, with the position of its preset in the
// preset order (solo = 0 ... custom = 30).
constexpr std::array<Alias, 43> kAliases{{
    {"solo", 0},
    {"langgraph", 1},
    {"crewai", 2},
    {"crew", 2},
    {"autogen", 3},
    {"langchain", 4},
    {"openai-swarm", 5},
    {"swarm", 5},
    {"semantic-kernel", 6},
    {"sk", 6},
    {"haystack", 7},
    {"dspy", 8},
    {"llamaindex", 9},
    {"taskweaver", 10},
    {"agno", 11},
    {"atomic-agents", 12},
    {"atomic", 12},
    {"bee-agent", 13},
    {"bee", 13},
    {"pydantic-ai", 14},
    {"pydantic", 14},
    {"claude-code", 15},
    {"claude", 15},
    {"aider", 16},
    {"cline", 17},
    {"continue", 18},
    {"vercel-ai", 19},
    {"vercel", 19},
    {"copilot", 20},
    {"cursor", 21},
    {"windsurf", 22},
    {"devin", 23},
    {"amazon-q", 24},
    {"q", 24},
    {"replit-agent", 25},
    {"replit", 25},
    {"pearai", 26},
    {"pear", 26},
    {"bolt-new", 27},
    {"bolt", 27},
    {"lovable", 28},
    {"v0", 29},
    {"custom", 30},
}};

constexpr std::size_t kLongestAlias = 15;  // "semantic-kernel"

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

sdk::Preset lookup(std::string_view lowered) {
  for (const Alias& a : kAliases) {
    if (a.text == lowered) return sdk::kAllPresets[a.preset_index];
  }
  return sdk::kAllPresets[0];
}

}  // namespace

sdk::Preset parse_preset(std::string_view text) {
  if (is_ascii(text)) {
    // ASCII lower-cases to ASCII one byte for one byte; a longer text cannot match.
    if (text.size() > kLongestAlias) return sdk::kAllPresets[0];
    char buf[kLongestAlias];
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lookup(std::string_view(buf, text.size()));
  }
  // Non-ASCII characters may lower-case to ASCII letters (U+212A KELVIN SIGN is "k").
  const std::string lowered = sdk::to_lower(text);
  return lookup(lowered);
}

}  // namespace zevra::py
