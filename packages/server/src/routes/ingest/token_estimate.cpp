/*
 * Estimates a closed session's input and output tokens from its recorded activity using saturating
 * arithmetic, so large counts stop at the largest count instead of wrapping around. It also reads
 * the model name from the first of several environment variables that holds usable text.
 */
#include "routes/ingest/token_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "zevra/sdk/json.hpp"

namespace zevra::server::ingest {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t kInputPerToolCall = 500;
constexpr std::uint64_t kOutputPerToolCall = 300;
constexpr std::uint64_t kInputPerEvent = 50;
constexpr std::uint64_t kMinInputPerPrompt = 20;
constexpr double kFullContextTokens = 100000.0;
constexpr std::uint64_t kMinInput = 100;
constexpr std::uint64_t kMinOutput = 50;

constexpr std::string_view kModelVariables[] = {"CLAUDE_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_MODEL",
                                                "OPENAI_MODEL", "DEEPSEEK_MODEL"};

// Either factor being 0 gives 0, and a product that would overflow gives kMax.
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > kMax / b) ? kMax : a * b;
}

// A double to an unsigned count: the fraction dropped, negatives and NaN 0,
// 2^64 and above the largest count.
std::uint64_t to_count(double v) {
  // The negated comparison also sends NaN to 0.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

TokenEstimate estimate_tokens(const SessionState& s) {
  std::uint64_t calls = 0;
  for (const auto& [tool, n] : s.tool_counts) calls = sdk::saturating_add(calls, n);

  std::uint64_t input = saturating_mul(calls, kInputPerToolCall);
  for (const std::string& prompt : s.prompt_history) {
    // Each prompt counts a quarter of its byte size and at least 20, so a 40-byte prompt counts 20
    // and a 400-byte prompt counts 100.
    input = sdk::saturating_add(input, std::max<std::uint64_t>(prompt.size() / 4, kMinInputPerPrompt));
  }
  input = sdk::saturating_add(input, saturating_mul(s.event_count, kInputPerEvent));
  if (!s.context_pressure_history.empty()) {
    double sum = 0.0;
    for (double r : s.context_pressure_history) sum += r;
    const double mean = sum / static_cast<double>(s.context_pressure_history.size());
    // For example, a mean pressure of 0.25 adds 25000 input tokens.
    input = sdk::saturating_add(input, to_count(mean * kFullContextTokens));
  }
  // For example, 2 tool calls with no prompts, events or pressure give input 1000 and output 600,
  // while 0 calls give the floors of 100 and 50.
  return TokenEstimate{std::max(input, kMinInput), std::max(saturating_mul(calls, kOutputPerToolCall), kMinOutput)};
}

std::optional<std::string> detect_model_from_env() {
  for (std::string_view name : kModelVariables) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) continue;
    const std::string_view text(value);
    // Values that are empty or not valid UTF-8 are passed over, and the next variable is tried.
    if (text.empty() || !sdk::detail::is_valid_utf8(text)) continue;
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace zevra::server::ingest
