/*
 * Pins the input and output token figures that estimate_tokens derives from a session, and the
 * order in which detect_model_from_env picks a model from the environment. Each table row builds a
 * fresh session, sets its tool counts, prompts, event count and context history, and compares both
 * figures. The environment fixture saves and clears the model variables before each test and
 * restores them after, so a test sees only the variables it sets itself.
 */
#include "routes/ingest/token_estimate.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_state.hpp"
#include "session/session_writer.hpp"

namespace zevra::server::ingest {
namespace {

// A bare session for each row, so figures from one row never leak into the next.
SessionState session() { return SessionState("s", "t", "solo", "solo"); }

TEST(IngestTokenEstimate, Figures) {
  // The rows bear out these rules: input is at least 100 and output at least 50. Each tool call
  // adds 500 input and 300 output, each prompt adds max(20, bytes / 4) input, and each event adds
  // 50 input. Third row: 2×500 + 3×25 + 12×50 = 1675 input and 2×300 = 600 output.
  struct Row {
    std::string name;
    std::map<std::string, std::uint64_t> tool_counts;
    std::vector<std::string> prompts;
    std::uint64_t events;
    std::vector<double> context;
    TokenEstimate expected;
  };
  // Context pressure gives its mean times 100,000 with the fraction dropped, and a negative mean
  // gives 0. 0.29 × 100,000 comes out just under 29,000 in double arithmetic, so the figure is
  // 28,999. Values too large for 64 bits stop at the largest uint64 rather than wrapping.
  const std::vector<Row> rows = {
      {"nothing recorded", {}, {}, 0, {}, {100, 50}},
      {"one short prompt", {}, {std::string(10, 'p')}, 0, {}, {100, 50}},
      {"tools, prompts and events",
       {{"Bash", 1}, {"Read", 1}},
       {std::string(100, 'p'), std::string(100, 'p'), std::string(100, 'p')},
       12,
       {},
       {1675, 600}},
      {"83-byte prompt adds 20", {{"Bash", 1}}, {std::string(83, 'p')}, 0, {}, {520, 300}},
      {"84-byte prompt adds 21", {{"Bash", 1}}, {std::string(84, 'p')}, 0, {}, {521, 300}},
      {"context 0.29: fraction dropped", {}, {}, 0, {0.29}, {28999, 50}},
      {"context mean of 0.5 and 0.7", {}, {}, 0, {0.5, 0.7}, {60000, 50}},
      {"negative context gives 0", {}, {}, 4, {-0.5}, {200, 50}},
      {"huge context saturates", {}, {}, 0, {1e300}, {~std::uint64_t{0}, 50}},
      {"huge counts saturate", {{"Bash", ~std::uint64_t{0}}}, {}, ~std::uint64_t{0}, {}, {~std::uint64_t{0}, ~std::uint64_t{0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SessionState s = session();
    s.tool_counts = r.tool_counts;
    // Prompts go through append_prompt, so they reach the session the same way the writer adds
    // them.
    for (const std::string& prompt : r.prompts) append_prompt(s, prompt);
    s.event_count = r.events;
    s.context_pressure_history = r.context;
    const TokenEstimate e = estimate_tokens(s);
    EXPECT_EQ(e.input, r.expected.input);
    EXPECT_EQ(e.output, r.expected.output);
  }
}

// Each prompt adds a quarter of its byte length, but at least 20 tokens. One
// tool call (500) lifts the input above its overall floor of 100, so what
// each prompt adds shows in the figure.
TEST(IngestTokenEstimate, EachPromptAddsAtLeastTwentyTokens) {
  // Each row lists prompt byte lengths and their summed share. {1, 79, 84} gives 20 + 20 + 21 =
  // 61, since only 84 bytes passes the 20-token floor.
  const struct {
    std::vector<std::size_t> prompt_bytes;
    std::uint64_t added;
  } rows[] = {
      {{0}, 20},  {{1}, 20},  {{3}, 20},  {{4}, 20},  {{79}, 20},
      {{80}, 20}, {{83}, 20}, {{84}, 21}, {{85}, 21}, {{400}, 100},
      {{0, 0, 0, 0, 0}, 100}, {{1, 79, 84}, 61},
  };
  for (const auto& row : rows) {
    SessionState s = session();
    s.tool_counts = {{"Bash", 1}};
    for (std::size_t bytes : row.prompt_bytes) append_prompt(s, std::string(bytes, 'p'));
    // The trace prints the byte lengths, so a failing row can be told apart from the others.
    SCOPED_TRACE(testing::PrintToString(row.prompt_bytes));
    EXPECT_EQ(estimate_tokens(s).input, 500 + row.added);
  }
}

// Sets or clears the model variables for one test and puts them back after.
class IngestModelEnv : public ::testing::Test {
 protected:
  // The names are listed in the order detect_model_from_env gives them priority, as
  // FirstUsableVariableWins shows.
  static constexpr const char* kNames[] = {"CLAUDE_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_MODEL",
                                           "OPENAI_MODEL", "DEEPSEEK_MODEL"};
  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // nullopt marks a variable that was unset, as opposed to one set to an empty string, so
      // TearDown can restore either state exactly.
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  // saved_ is indexed in step with kNames and relies on SetUp having filled it in the same order.
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

// An earlier name in kNames wins whenever its value is usable. An empty value or one that is not
// UTF-8 is passed over, and a usable value comes back untrimmed.
TEST_F(IngestModelEnv, FirstUsableVariableWins) {
  EXPECT_EQ(detect_model_from_env(), std::nullopt);

  ::setenv("DEEPSEEK_MODEL", "deepseek-chat", 1);
  EXPECT_EQ(detect_model_from_env(), "deepseek-chat");
  ::setenv("OPENAI_MODEL", " gpt x ", 1);  // returned whole, not trimmed
  EXPECT_EQ(detect_model_from_env(), " gpt x ");
  ::setenv("ANTHROPIC_DEFAULT_MODEL", "\xFF\xFE", 1);  // not UTF-8: passed over
  EXPECT_EQ(detect_model_from_env(), " gpt x ");
  ::setenv("ANTHROPIC_MODEL", "m1", 1);
  ::setenv("CLAUDE_MODEL", "", 1);  // empty: passed over
  EXPECT_EQ(detect_model_from_env(), "m1");
  ::setenv("CLAUDE_MODEL", "claude-opus-4-6", 1);
  EXPECT_EQ(detect_model_from_env(), "claude-opus-4-6");
  ::unsetenv("CLAUDE_MODEL");
  ::setenv("ANTHROPIC_MODEL", "\xC3\xA9t\xC3\xA9", 1);
  // Multi-byte UTF-8 counts as usable and is returned byte for byte.
  EXPECT_EQ(detect_model_from_env(), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace zevra::server::ingest
