// Writing and reading agent events as JSON text, against nlohmann's own
// dump() of the same events' value forms. Rates are events per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zevra/sdk/events.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/time.hpp"

namespace {

using namespace zevra::sdk;

// A realistic mix: every kind, ids and texts of ordinary lengths, some
// escapes and non-ASCII text, nested tool arguments, counts and ratios.
std::vector<AgentEvent> make_events(std::size_t rounds) {
  // Each round appends 19 events, one per push below, so the 64 rounds in events() give 1216
  // events.
  std::vector<AgentEvent> out;
  const Timestamp base{1735787045, 120'000'000};
  const std::string agent = "agent-7f3c9e2a";
  for (std::size_t r = 0; r < rounds; ++r) {
    // Seconds advance by one per round, while nanoseconds come only from r * 7919 modulo 1e9. For
    // example, r = 2 gives base.secs + 2 and 15838 ns, so timestamps differ in both parts.
    Timestamp ts{base.secs + static_cast<std::int64_t>(r), static_cast<std::uint32_t>((r * 7919) % 1'000'000'000)};
    // The round number is appended to several texts, so string lengths vary from round to round.
    const std::string n = std::to_string(r);
    // The arguments mix strings with escaped quotes, integers, a bool, an array and a double
    // inside a nested object; timeout_ms and ratio change with r.
    const Json args = {
        {"command", "grep -rn \"TODO\" src/ | head -" + n},
        {"cwd", "/home/dev/project"},
        {"timeout_ms", 30000 + r},
        {"options", {{"recursive", true}, {"patterns", {"*.cpp", "*.hpp"}}, {"ratio", 0.25 + 0.001 * r}}},
    };
    out.push_back(AgentEvent::Started{agent, "Refactor the session store and add tests for item " + n, ts});
    out.push_back(AgentEvent::ThinkingStart{agent, ts});
    // This text carries quotes, a newline and multi-byte UTF-8 sequences, so the writer's escaping
    // and non-ASCII paths are exercised.
    out.push_back(AgentEvent::ThinkingDelta{
        agent, "I should look at the \"store\" module first;\nthen check the caf\xC3\xA9 cache \xE2\x80\x94 step " + n, ts});
    out.push_back(AgentEvent::ThinkingEnd{agent, ts});
    out.push_back(AgentEvent::ToolCallStart{agent, "Bash", args, ts});
    out.push_back(AgentEvent::ToolCallEnd{
        agent, "Bash",
        ToolResult{"src/store.cpp:42: // TODO: lock order\nsrc/lib.cpp:7: // TODO: tests\n", false, 120 + r, 431}, ts});
    out.push_back(AgentEvent::ToolCallCached{agent, "Read", ts});
    // This message has two recipients and text content; the later MessageSent has an empty
    // recipient list and task content, covering the empty-array case.
    out.push_back(AgentEvent::MessageSent{
        agent, {"reviewer", "planner"}, MessageContent{MessageContent::Text{"Please review change #" + n}}, ts});
    // The two MessageReceived events carry tool-call and structured content, so both nested Json
    // payload forms are written and read.
    out.push_back(AgentEvent::MessageReceived{
        "reviewer", agent, MessageContent{MessageContent::ToolCall{"apply_patch", {{"file", "a.cpp"}, {"hunks", 3}}}},
        ts});
    out.push_back(AgentEvent::MessageSent{
        agent, {}, MessageContent{MessageContent::Task{"Write the migration for table " + n}}, ts});
    out.push_back(AgentEvent::MessageReceived{
        "planner", agent, MessageContent{MessageContent::Structured{{{"plan", {"a", "b"}}, {"step", r}}}}, ts});
    out.push_back(AgentEvent::TokenUsage{agent, 15230 + r, 842, 12000, 512, "claude-sonnet-4", ts});
    // The ratio shifts by 0.0001 per round, so number formatting sees non-round doubles.
    out.push_back(AgentEvent::ContextPressure{agent, 0.61 + 0.0001 * static_cast<double>(r), 0.015, ts});
    out.push_back(AgentEvent::StateTransition{agent, "planning", "executing", "plan approved", ts});
    out.push_back(AgentEvent::OutputDelta{agent, "Updated 3 files; all tests pass.", ts});
    out.push_back(AgentEvent::OutputComplete{
        agent, "Summary:\n- moved the lock\n- added 12 tests\n- fixed \"stale\" cache entries", ts});
    out.push_back(AgentEvent::Forked{agent, agent + "-sub" + n, "Investigate the flaky test", ts});
    out.push_back(AgentEvent::Completed{agent, "Done: refactor finished for item " + n, ts});
    out.push_back(AgentEvent::Failed{agent, "tool timed out after 30000 ms", ts});
  }
  return out;
}

// Built on first call and shared by every benchmark; each benchmark calls this before its timed
// loop, so building the events is never timed.
const std::vector<AgentEvent>& events() {
  static const std::vector<AgentEvent> ev = make_events(64);
  return ev;
}

// Each event's value form, in the same order as events(). Any serialize failure prints the error
// and aborts, so no benchmark runs on a partial set.
const std::vector<Json>& values() {
  static const std::vector<Json> vals = [] {
    std::vector<Json> v;
    for (const auto& e : events()) {
      auto j = e.serialize();
      if (!j) {
        std::fprintf(stderr, "serialize failed: %s\n", j.error().c_str());
        std::abort();
      }
      v.push_back(std::move(*j));
    }
    return v;
  }();
  return vals;
}

// Text forms index-aligned with events(); BM_RoundTripCheck relies on t[i] coming from ev[i]. A
// failure aborts without a message.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> v;
    for (const auto& e : events()) {
      auto s = e.to_json_text();
      if (!s) std::abort();
      v.push_back(std::move(*s));
    }
    return v;
  }();
  return t;
}

// The live feeds' path: each event's text into one reused buffer.
void BM_WriteEventText_ReusedBuffer(benchmark::State& state) {
  const auto& ev = events();
  std::string out;
  for (auto _ : state) {
    for (const auto& e : ev) {
      // Clearing keeps the string's capacity, so after the first events the writes reuse the same
      // storage instead of allocating.
      out.clear();
      auto st = e.serialize_text(out);
      // Marking both the status and the buffer pointer as used keeps the compiler from dropping
      // the write.
      benchmark::DoNotOptimize(st);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Items are counted per event rather than per iteration, e.g. 1216 per loop pass, so the
  // reported rate is events per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ev.size()));
}
BENCHMARK(BM_WriteEventText_ReusedBuffer);

// A fresh string per event, as nlohmann's dump() gives.
void BM_WriteEventText_NewString(benchmark::State& state) {
  const auto& ev = events();
  for (auto _ : state) {
    for (const auto& e : ev) {
      // A new string is built for every event, so its allocation is part of the timed cost, unlike
      // the reused-buffer case.
      auto s = e.to_json_text();
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ev.size()));
}
BENCHMARK(BM_WriteEventText_NewString);

// Reference: nlohmann's dump() of the events' value forms.
void BM_NlohmannDump_Value(benchmark::State& state) {
  const auto& vals = values();
  for (auto _ : state) {
    for (const auto& v : vals) {
      auto s = v.dump();
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vals.size()));
}
BENCHMARK(BM_NlohmannDump_Value);

// Our writer on the same value forms.
void BM_WriteJson_Value(benchmark::State& state) {
  const auto& vals = values();
  for (auto _ : state) {
    for (const auto& v : vals) {
      auto s = to_json_text(v);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vals.size()));
}
BENCHMARK(BM_WriteJson_Value);

void BM_WriteJsonPretty_Value(benchmark::State& state) {
  const auto& vals = values();
  for (auto _ : state) {
    for (const auto& v : vals) {
      // Pretty forms of the same values; compare with BM_NlohmannDumpPretty_Value.
      auto s = to_json_pretty(v);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vals.size()));
}
BENCHMARK(BM_WriteJsonPretty_Value);

void BM_NlohmannDumpPretty_Value(benchmark::State& state) {
  const auto& vals = values();
  for (auto _ : state) {
    for (const auto& v : vals) {
      // dump(2) indents each nesting level by two spaces.
      auto s = v.dump(2);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vals.size()));
}
BENCHMARK(BM_NlohmannDumpPretty_Value);

// Building the value form, then writing it (what session saving does).
void BM_SerializeValueThenWrite(benchmark::State& state) {
  const auto& ev = events();
  for (auto _ : state) {
    for (const auto& e : ev) {
      // Building the value and writing it are both timed, so the gap to BM_WriteJson_Value is the
      // cost of serialize().
      auto v = e.serialize();
      auto s = to_json_text(*v);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ev.size()));
}
BENCHMARK(BM_SerializeValueThenWrite);

// Reading back: parse the text, then read the event.
void BM_ReadEvent(benchmark::State& state) {
  const auto& t = texts();
  for (auto _ : state) {
    for (const auto& s : t) {
      // Times parsing plus deserializing; subtracting BM_ParseJsonOnly leaves the deserialize
      // cost.
      auto v = parse_json(s);
      auto e = AgentEvent::deserialize(*v);
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ReadEvent);

void BM_ParseJsonOnly(benchmark::State& state) {
  const auto& t = texts();
  for (auto _ : state) {
    for (const auto& s : t) {
      auto v = parse_json(s);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseJsonOnly);

// Sanity: every written text reads back as the event it came from.
void BM_RoundTripCheck(benchmark::State& state) {
  std::size_t bad = 0;
  for (auto _ : state) {
    // Reset each pass so the counter reports the mismatches of one pass, not a running total.
    bad = 0;
    const auto& ev = events();
    const auto& t = texts();
    for (std::size_t i = 0; i < ev.size(); ++i) {
      auto v = parse_json(t[i]);
      // A parse failure becomes an error result, so it is counted the same way as a failed
      // deserialize.
      auto e = v ? AgentEvent::deserialize(*v) : Result<AgentEvent>(make_err(std::string("parse")));
      // An event counts as bad if it fails to read back or reads back unequal to its source.
      if (!e || !(*e == ev[i])) ++bad;
    }
  }
  // Zero means every one of the 1216 texts read back as its original event.
  state.counters["mismatches"] = static_cast<double>(bad);
}
// One pass only, since this is a correctness check and not a timing.
BENCHMARK(BM_RoundTripCheck)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
