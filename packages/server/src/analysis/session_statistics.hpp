#pragma once
// Plain statistics of one session record: token use, prices and costs; tool
// calls and errors; context-pressure readings; event, prompt and list counts.
// All figures are 64-bit floats, unrounded.

#include <cstdint>

#include "zevra/sdk/json.hpp"
#include "analysis/session_snapshot.hpp"

namespace zevra::server::sessions {

/// The derived quantities that the analysis document's recommendations reuse.
struct SessionFigures {
  std::uint64_t total_tokens = 0;       // input + output
  double cache_hit_pct = 0.0;           // cache read / input x 100; 0 without input
  std::uint64_t total_tool_calls = 0;   // sum of the per-tool call counts
  std::uint64_t total_tool_errors = 0;  // sum of the per-tool error counts
  double mean_pressure = 0.0;           // mean ratio; 0 without readings
  double peak_pressure = 0.0;           // the largest of 0 and every reading (NaN passed over)
};

SessionFigures session_figures(const SessionSnapshot& s);

/// "token_analysis": 15 keys of token counts, cache use, prices and costs.
sdk::Json token_analysis(const SessionSnapshot& s);
/// "tool_summary": overall and per-tool call and error figures.
sdk::Json tool_summary(const SessionSnapshot& s);
/// "context_analysis": mean and peak pressure, the readings as whole
/// percentages, and a "healthy" / "warning" / "critical" status.
sdk::Json context_analysis(const SessionSnapshot& s);
/// "session_summary": event, prompt and subagent counters and list lengths.
sdk::Json session_summary(const SessionSnapshot& s);

}  // namespace zevra::server::sessions
