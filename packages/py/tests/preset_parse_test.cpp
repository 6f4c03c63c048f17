/*
 * Checks parse_preset through sdk::name_of: every name and alias in kAccepted must give its
 * canonical preset both as written and upper-cased, a few non-ASCII texts must match by their
 * lower-case form, and any other text must give "solo". Each expectation streams its input text,
 * so a failing case names itself.
 */
#include "preset_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zevra::py {
namespace {

// One input text and the preset name it must give; string_view fields let kAccepted be constexpr.
struct Case {
  std::string_view text;
  std::string_view preset;  // expected preset name
};

// Every accepted text, in the case written and in upper case.
constexpr Case kAccepted[] = {
    {"solo", "solo"},
    {"langgraph", "langgraph"},
    {"crewai", "crewai"},
    {"crew", "crewai"},
    {"autogen", "autogen"},
    {"langchain", "langchain"},
    {"openai-swarm", "openai-swarm"},
    {"swarm", "openai-swarm"},
    {"semantic-kernel", "semantic-kernel"},
    {"sk", "semantic-kernel"},
    {"haystack", "haystack"},
    {"dspy", "dspy"},
    {"llamaindex", "llamaindex"},
    {"taskweaver", "taskweaver"},
    {"agno", "agno"},
    {"atomic-agents", "atomic-agents"},
    {"atomic", "atomic-agents"},
    {"bee-agent", "bee-agent"},
    {"bee", "bee-agent"},
    {"pydantic-ai", "pydantic-ai"},
    {"pydantic", "pydantic-ai"},
    {"claude-code", "claude-code"},
    {"claude", "claude-code"},
    {"aider", "aider"},
    {"cline", "cline"},
    {"continue", "continue"},
    {"vercel-ai", "vercel-ai"},
    {"vercel", "vercel-ai"},
    {"copilot", "copilot"},
    {"cursor", "cursor"},
    {"windsurf", "windsurf"},
    {"devin", "devin"},
    {"amazon-q", "amazon-q"},
    {"q", "amazon-q"},
    {"replit-agent", "replit-agent"},
    {"replit", "replit-agent"},
    {"pearai", "pearai"},
    {"pear", "pearai"},
    {"bolt-new", "bolt-new"},
    {"bolt", "bolt-new"},
    {"lovable", "lovable"},
    {"v0", "v0"},
    {"custom", "custom"},
};

// Upper-cases ASCII a to z only, leaving hyphens, digits and every non-ASCII byte as they are,
// e.g. "bee-agent" becomes "BEE-AGENT".
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

TEST(ParsePreset, EveryAcceptedTextInAnyCase) {
  for (const Case& c : kAccepted) {
    EXPECT_EQ(sdk::name_of(parse_preset(c.text)), c.preset) << c.text;
    EXPECT_EQ(sdk::name_of(parse_preset(upper(c.text))), c.preset) << upper(c.text);
  }
}

TEST(ParsePreset, NonAsciiCharactersLowerCasingToAscii) {
  const Case cases[] = {
      {"S\xE2\x84\xAA", "semantic-kernel"},        // S + KELVIN SIGN
      {"\xE2\x84\xAA", "solo"},                    // "k" alone is no alias
      {"CLAUDE-CODE", "claude-code"},
      {"claud\xC3\x89", "solo"},                   // E with acute stays non-ASCII
      {"\xC4\xB0", "solo"},                        // I with dot: "i" + U+0307
  };
  for (const Case& c : cases) EXPECT_EQ(sdk::name_of(parse_preset(c.text)), c.preset) << c.text;
}

TEST(ParsePreset, OtherTextsGiveSolo) {
  const std::string_view texts[] = {
      "",          "claude_code", "claudecode", "claude code", "amazon",          "openai",
      "llama-index", " langgraph", "langgraph ", "lang",       "semantic-kernels", "semantic-kernel-x",
      "v",           "custom1",    "-",          "solo\n",
  };
  for (std::string_view t : texts) EXPECT_EQ(sdk::name_of(parse_preset(t)), "solo") << t;
  // The length 5 keeps a trailing NUL, so this text is not "crew" and must not be cut short at the
  // NUL.
  EXPECT_EQ(sdk::name_of(parse_preset(std::string_view("crew\0", 5))), "solo");
}

}  // namespace
}  // namespace zevra::py
