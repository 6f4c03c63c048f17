// What one session holds stays bounded in bytes, so that its file always
// loads again: the event ring, prompts, tool counters, pressure samples and
// texts, through the writer that ingestion and the loader share.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevra/sdk/json.hpp"
#include "routes/ingest/bookkeeping.hpp"
#include "session/session_files.hpp"
#include "session/session_writer.hpp"

#include "file_test_support.hpp"
#include "ingest_test_support.hpp"

namespace zevra::server {
namespace {

namespace fs = std::filesystem;
using sdk::AgentEvent;
using sdk::Json;
using testing_support::post;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

const sdk::Timestamp kAt{1700000000, 123000000};

/// Text whose every byte takes six bytes in the file (a control character).
std::string controls(std::size_t n) { return std::string(n, '\x01'); }

/// A text of `n` bytes that starts with `tag`, so that texts stay distinct.
std::string tagged(const std::string& tag, std::size_t n, char fill = 'x') {
  std::string s = tag + "-";
  s.resize(n, fill);
  return s;
}

std::size_t file_size_of(const SessionState& s) { return sdk::to_json_pretty(session_to_json(s)).size(); }

SessionState record(std::string id = "s") { return SessionState(std::move(id), "task", "claude_code", "claude-code"); }

/// The texts of a record, to compare a reloaded one with.
struct Texts {
  std::string id, task, agent_type, preset;
  std::optional<std::string> model_name, stop_reason;
  bool operator==(const Texts&) const = default;
};
Texts snapshot_texts(const SessionState& s) {
  return Texts{s.id, s.task, s.agent_type, s.preset, s.model_name, s.stop_reason};
}

std::string delta_text(const AgentEvent& e) { return e.get_if<AgentEvent::OutputDelta>()->text; }

/// The tag of a text made by tagged().
std::string tag_of(const AgentEvent& e) {
  const std::string text = delta_text(e);
  return text.substr(0, text.find('-'));
}

// --- measuring ---------------------------------------------------------------

TEST(SessionBounds, TextsAreMeasuredAndCutAsTheFileWritesThem) {
  struct Case {
    std::string text;
    std::size_t bytes;
  };
  const std::vector<Case> sizes = {
      {"", 2},        {"abc", 5},       {"\x01", 8},     {"\n", 4}, {"\"\\", 6},
      {"\xC3\xA9", 4}, {"\xF0\x9F\x98\x80", 6}, {"\xFF", 5},  // a bad byte becomes U+FFFD
  };
  for (const Case& c : sizes) EXPECT_EQ(text_file_bytes(c.text), c.bytes) << sdk::to_json_text(Json(c.text));

  struct Cut {
    std::string text;
    std::size_t max;
    std::string kept;
  };
  const std::vector<Cut> cuts = {
      {"abcdef", 6, "abcd"},
      {"abcdef", 8, "abcdef"},
      {"a\xC3\xA9", 4, "a"},             // never half a character
      {"a\xC3\xA9", 5, "a\xC3\xA9"},
      {"\x01\x01", 13, "\x01"},          // six bytes each
      {"ab\xFF", 6, "ab"},               // a bad byte takes three
  };
  for (const Cut& c : cuts) EXPECT_EQ(bounded_text(c.text, c.max), c.kept) << c.text << " " << c.max;
  const std::string big = tagged("big", kSessionTextBytes);  // two quotes over
  EXPECT_EQ(bounded_text(big), big.substr(0, kSessionTextBytes - 2));
}

TEST(SessionBounds, AnEventsMeasureIsWhatItAddsToTheFile) {
  Json args = Json::object();
  args["command"] = "ls \"q\" \\ \n\t\x01 \xC3\xA9 \xF0\x9F\x98\x80 \xFF";
  args["empty"] = {{"list", Json::array()}, {"object", Json::object()}};
  args["mixed"] = Json::array({1, -2, 2.5, 1e-7, 1e16, nullptr, true, "s", Json::array({Json::array({3})})});
  Json deep = Json::array({1, 2});
  for (int i = 0; i < 40; ++i) deep = Json::array({deep, Json::object({{"k", i}})});
  args["deep"] = deep;
  const std::vector<AgentEvent> events = {
      AgentEvent::ToolCallStart{"agent", "Bash", args, kAt},
      AgentEvent::ToolCallStart{"agent", "Read", nullptr, kAt},
      AgentEvent::ToolCallEnd{"agent", "Bash", sdk::ToolResult{controls(100) + "out\r\n", true, 12, 40}, kAt},
      AgentEvent::TokenUsage{"agent", 1, 2, 3, UINT64_MAX, "model", kAt},
      AgentEvent::ContextPressure{"agent", 0.000001, -1e300, sdk::Timestamp{-62135596800, 5}},
      AgentEvent::MessageSent{"a", {"b", "c"}, sdk::MessageContent{sdk::MessageContent::ToolCall{"t", args}}, kAt},
      AgentEvent::MessageReceived{"a", "b", sdk::MessageContent{sdk::MessageContent::Structured{nullptr}}, kAt},
      AgentEvent::MessageSent{"a", {}, sdk::MessageContent{sdk::MessageContent::Text{""}}, kAt},
      AgentEvent::StateTransition{"a", "x", "y", "z", kAt},
  };
  SessionState one = record();
  push_event(one, AgentEvent::OutputDelta{"agent", "first", kAt});
  const std::size_t base = file_size_of(one);
  for (const AgentEvent& e : events) {
    SCOPED_TRACE(e.debug_text().substr(0, 80));
    SessionState two = record();
    two.created_at = one.created_at;
    push_event(two, AgentEvent::OutputDelta{"agent", "first", kAt});
    push_event(two, e);
    EXPECT_EQ(file_size_of(two) - base, event_file_bytes(e));
  }
  // Structured content with a "type" entry of its own: measured on the form
  // that writes both, so never less than the file takes.
  const AgentEvent typed = AgentEvent::MessageSent{
      "a", {"b"}, sdk::MessageContent{sdk::MessageContent::Structured{Json{{"type", "mine"}, {"v", 1}}}}, kAt};
  SessionState two = record();
  two.created_at = one.created_at;
  push_event(two, AgentEvent::OutputDelta{"agent", "first", kAt});
  push_event(two, typed);
  EXPECT_GE(event_file_bytes(typed), file_size_of(two) - base);
}

// --- the writer's bounds -------------------------------------------------------

// The lists the writer keeps byte ledgers for (and the hook names that go
// with the events) change through the writer only: filled around it, the
// ledger would fall out of step with them and the next drop would take the
// size of an entry that is not there.
template <class List>
concept FillableFromOutside = requires(List& list, typename List::value_type v, typename List::container_type c) {
  list.push_back(v);
} || requires(List& list, typename List::container_type c) { list = c; } || requires(List& list) {
  list.clear();
} || requires(List& list) { list.items().clear(); } || requires(List& list) { list[0] = list[0]; };
static_assert(!FillableFromOutside<decltype(SessionState::events)>);
static_assert(!FillableFromOutside<decltype(SessionState::hook_names)>);
static_assert(!FillableFromOutside<decltype(SessionState::prompt_history)>);
static_assert(FillableFromOutside<std::deque<AgentEvent>> && FillableFromOutside<std::vector<std::string>>);

TEST(SessionBounds, TheRingKeepsTheNewestEventsThatFitItsBytes) {
  SessionState s = record();
  EventBroadcastReceiver rx = s.event_tx.subscribe();
  const std::size_t each = 400 * 1024;
  for (int i = 0; i < 200; ++i) store_event_with_hook(s, AgentEvent::OutputDelta{"a", tagged(std::to_string(i), each), kAt}, "h" + std::to_string(i));
  const std::size_t event_bytes = event_file_bytes(s.events.back());
  const std::size_t fit = kEventRingBytes / event_bytes;
  ASSERT_EQ(s.events.size(), fit);
  EXPECT_EQ(tag_of(s.events.front()), std::to_string(200 - fit));
  EXPECT_EQ(tag_of(s.events.back()), "199");
  EXPECT_EQ(s.event_bytes.total, fit * event_bytes);
  // One name went with each event dropped.
  ASSERT_EQ(s.hook_names.size(), fit);
  EXPECT_EQ(s.hook_names.front(), "h" + std::to_string(200 - fit));

  // An event that alone takes more than the ring may hold reaches the live
  // listeners and nothing else; the ring and its names stay as they were.
  const std::string huge = controls(kEventRingBytes / 6);
  store_event_with_hook(s, AgentEvent::OutputDelta{"a", huge, kAt}, "huge");
  EXPECT_EQ(s.events.size(), fit);
  EXPECT_EQ(s.hook_names.back(), "h199");
  std::size_t received = 0;
  bool saw_huge = false;
  for (BroadcastRecv r = rx.try_recv(); r.kind != BroadcastRecv::Kind::Empty; r = rx.try_recv()) {
    if (r.kind != BroadcastRecv::Kind::Event) continue;
    ++received;
    saw_huge = delta_text(*r.event).size() == huge.size();
  }
  EXPECT_GT(received, 0u);
  EXPECT_TRUE(saw_huge);

  // Many small events: the thousand-entry limit holds as before.
  SessionState small = record();
  for (int i = 0; i < 1500; ++i) store_event(small, AgentEvent::OutputDelta{"a", std::to_string(i), kAt});
  EXPECT_EQ(small.events.size(), kEventRingLimit);
  EXPECT_EQ(delta_text(small.events.front()), "500");
}

TEST(SessionBounds, PromptsPressureAndToolCountersAreBounded) {
  SessionState s = record();
  // Prompts of 1 MiB: four do not fit in 4 MiB with their line breaks.
  for (int i = 0; i < 6; ++i) append_prompt(s, tagged("p" + std::to_string(i), 1 << 20));
  ASSERT_EQ(s.prompt_history.size(), 3u);
  EXPECT_EQ(s.prompt_history.front().substr(0, 3), "p3-");
  EXPECT_LE(s.prompt_bytes.total, kPromptHistoryBytes);
  // A prompt larger than the whole history may hold is cut to fit, alone.
  append_prompt(s, tagged("huge", 5 << 20));
  ASSERT_EQ(s.prompt_history.size(), 1u);
  EXPECT_EQ(s.prompt_history[0].substr(0, 5), "huge-");
  EXPECT_EQ(s.prompt_bytes.total, kPromptHistoryBytes);
  // Small prompts: fifty, as before.
  for (int i = 0; i < 60; ++i) append_prompt(s, "q" + std::to_string(i));
  ASSERT_EQ(s.prompt_history.size(), kPromptHistoryLimit);
  EXPECT_EQ(s.prompt_history.front(), "q10");

  // Hook names kept beside events: a batch may name its hook with up to a
  // whole body's bytes; a thousand of those are not held.
  store_event_with_hook(s, AgentEvent::ToolCallStart{"agent", "Read", nullptr, kAt}, tagged("hook", 1 << 20));
  ASSERT_EQ(s.hook_names.size(), 1u);
  EXPECT_EQ(s.hook_names[0].substr(0, 5), "hook-");
  EXPECT_LE(text_file_bytes(s.hook_names[0]), kHookNameBytes);

  for (int i = 0; i < 1005; ++i) append_pressure(s, i);
  ASSERT_EQ(s.context_pressure_history.size(), kPressureHistoryLimit);
  EXPECT_EQ(s.context_pressure_history.front(), 5.0);
  EXPECT_EQ(s.context_pressure_history.back(), 1004.0);
}

TEST(SessionBounds, ThousandsOfHugeToolNamesHoldAFewHundredKilobytes) {
  // 4,000 tools of 100 KB each, every call failing: through the bookkeeping
  // of both routes.
  SessionState s = record();
  const Json failing = testing_support::json(R"({"is_error": true})");
  for (int i = 0; i < 4000; ++i) {
    const std::string tool = tagged("tool" + std::to_string(i), 100 * 1024);
    ingest::apply_bookkeeping(s, ingest::BookkeepingInput{"PostToolUse", tool, failing},
                              ingest::BookkeepingRules::EventRoute);
    Json named = Json{{"tool_name", tool}};
    ingest::apply_bookkeeping(s, ingest::BookkeepingInput{"PostToolUseFailure", "", named},
                              ingest::BookkeepingRules::BatchRoute);
  }
  for (const auto* counts : {&s.tool_counts, &s.tool_errors}) {
    ASSERT_EQ(counts->size(), kToolNameLimit + 1);
    std::size_t key_bytes = 0;
    std::uint64_t total = 0;
    for (const auto& [name, n] : *counts) {
      EXPECT_LE(text_file_bytes(name), kToolNameBytes);
      key_bytes += name.size();
      total += n;
    }
    EXPECT_LE(key_bytes, (kToolNameLimit + 1) * kToolNameBytes);
    EXPECT_EQ(total, 8000u) << "every call counted";
    EXPECT_EQ(counts->at(std::string(kOtherToolsName)), 2 * (4000u - kToolNameLimit));
  }
  // The first tools keep their (cut) names and their own counts.
  const std::string first = bounded_text(tagged("tool0", 100 * 1024), kToolNameBytes);
  EXPECT_EQ(s.tool_counts.at(first), 2u);
  EXPECT_EQ(s.tool_errors.at(first), 2u);
}

// --- texts through the routes -----------------------------------------------------

/// `bytes` bytes: `pad` letters, then four-byte characters, then letters to
/// the length. With pads 0 and 1, a cut by bytes alone splits a character
/// for one of the two.
std::string wide_text(std::size_t bytes, std::size_t pad) {
  std::string s(pad, 'x');
  while (s.size() + 4 <= bytes) s += "\xF0\x9F\x98\x80";
  s.resize(bytes, 'x');
  return s;
}

/// `envelope` with `key` of its "payload" set to a wide text that makes the
/// body exactly as large as a request may be.
std::string body_at_limit(Json envelope, const char* key, std::size_t pad) {
  envelope["payload"][key] = "";
  const std::size_t room = kBodyLimit - sdk::to_json_text(envelope).size();
  envelope["payload"][key] = wide_text(room, pad);
  std::string body = sdk::to_json_text(envelope);
  EXPECT_EQ(body.size(), kBodyLimit);
  return body;
}

/// A stored text: within the bound, whole characters, and as long as the
/// bound lets a prefix of `full` be (the character after it would not fit).
void expect_cut_to_the_bound(const std::string& stored, const std::string& full, std::size_t room) {
  EXPECT_LE(text_file_bytes(stored), room);
  EXPECT_TRUE(sdk::detail::is_valid_utf8(stored));
  EXPECT_TRUE(full.starts_with(stored)) << "a prefix of what was sent";
  EXPECT_GT(text_file_bytes(stored) + 4, room) << "no shorter than the bound needs";
}

TEST(SessionBounds, TextsSetByTheRoutesAreCutByTheWriterAndReload) {
  for (const std::size_t pad : {0, 1}) {
    SCOPED_TRACE(pad);
    TempDir tmp;
    App app = testing_support::app_without_plugins();
    const auto session = [&](const std::string& id) {
      return app.state.session_store.with_read([&](const SessionMap& m) { return snapshot_texts(m.at(id)); });
    };

    // A stop: the stop text sent, then the note on estimated tokens, which
    // stays whole. The note of a session that counted this many events and
    // calls takes more bytes than the envelope's own keys (the stops flag
    // alone ends a session; no hook name is needed), so the text is cut.
    {
      SessionState s = new_session("stop", "task", "claude_code", "claude-code");
      s.event_count = 10'000'000'000'000'000'000u;
      add_tool_count(s, ToolCounter::Calls, "Bash", UINT64_MAX);
      app.state.session_store.with_write([&](SessionMap& m) { m.insert_or_assign("stop", std::move(s)); });
    }
    const Json stop = {{"sessionId", "stop"}, {"flags", {{"stopsSession", true}}}};
    const std::string stop_body = body_at_limit(stop, "reason", pad);
    ASSERT_EQ(post(app, "/api/v1/ingest/event", stop_body).status, 200);
    const std::string reason = *sdk::parse_json(stop_body).value()["payload"]["reason"].get_ptr<const std::string*>();
    const std::string note = " (tokens estimated from 10000000000000000001 events, 18446744073709551615 tool calls)";
    const std::optional<std::string> stopped = session("stop").stop_reason;
    ASSERT_TRUE(stopped.has_value());
    ASSERT_TRUE(stopped->ends_with(note));
    EXPECT_LE(text_file_bytes(*stopped), kSessionTextBytes);
    expect_cut_to_the_bound(stopped->substr(0, stopped->size() - note.size()), reason,
                            kSessionTextBytes - note.size());

    // StopFailure: "Failed: " and the error, within the bound.
    const Json failure = {{"hookName", "StopFailure"}, {"sessionId", "failed"}};
    const std::string failure_body = body_at_limit(failure, "error", pad);
    ASSERT_EQ(post(app, "/api/v1/ingest/event", failure_body).status, 200);
    const std::string error = *sdk::parse_json(failure_body).value()["payload"]["error"].get_ptr<const std::string*>();
    const std::optional<std::string> failed = session("failed").stop_reason;
    ASSERT_TRUE(failed.has_value());
    EXPECT_LE(text_file_bytes(*failed), kSessionTextBytes);
    EXPECT_TRUE(sdk::detail::is_valid_utf8(*failed));
    EXPECT_TRUE(("Failed: " + error).starts_with(*failed));

    // A model name from the environment: no request limits it.
    const std::string model = wide_text(3 << 20, pad);
    {
      testing_support::EnvVar env("CLAUDE_MODEL", model);
      const Json ended = {{"hookName", "Stop"}, {"sessionId", "model"}, {"flags", {{"stopsSession", true}}}};
      ASSERT_EQ(post(app, "/api/v1/ingest/event", ended).status, 200);
    }
    const std::optional<std::string> named = session("model").model_name;
    ASSERT_TRUE(named.has_value());
    expect_cut_to_the_bound(*named, model, kSessionTextBytes);

    // Each session saves and comes back with the same texts.
    EXPECT_EQ(save_sessions_to(app.state.session_store, tmp.path()), 3u);
    SessionStore loaded = new_store();
    ASSERT_EQ(load_sessions_from(loaded, tmp.path()), 3u);
    loaded.with_read([&](const SessionMap& m) {
      for (const char* id : {"stop", "failed", "model"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(m.count(id), 1u);
        EXPECT_TRUE(snapshot_texts(m.at(id)) == session(id));
      }
    });
  }
}

// --- files -----------------------------------------------------------------------

TEST(SessionBounds, ALargeSessionFedThroughTheRoutesReloadsWithItsNewestEvents) {
  TempDir tmp;
  App app = testing_support::app_without_plugins();
  const std::string result(400 * 1024, 'r');
  for (int i = 0; i < 150; ++i) {
    Json env = {{"hookName", "PostToolUse"},
                {"sessionId", "big"},
                {"toolName", tagged("tool" + std::to_string(i), 100 * 1024)},
                {"payload", {{"tool_response", std::to_string(i) + result}}}};
    ASSERT_EQ(post(app, "/api/v1/ingest/event", env).status, 200);
  }
  for (int b = 0; b < 12; ++b) {
    Json elements = Json::array();
    for (int k = 0; k < 4; ++k) {
      const int i = 150 + b * 4 + k;
      elements.push_back({{"hookName", "PostToolUse"},
                          {"sessionId", "big"},
                          {"payload", {{"tool_name", tagged("tool" + std::to_string(i), 100 * 1024)},
                                       {"tool_response", std::to_string(i) + result}}}});
    }
    ASSERT_EQ(post(app, "/api/v1/ingest/batch", Json{{"events", elements}}).status, 200);
  }
  ASSERT_EQ(post(app, "/api/v1/ingest/transcript",
                 Json{{"sessionId", "big"}, {"totalInputTokens", 5}, {"totalOutputTokens", 6}, {"models", {"m"}}})
                .status,
            200);

  std::vector<AgentEvent> newest;
  app.state.session_store.with_read([&](const SessionMap& m) {
    const SessionState& s = m.at("big");
    EXPECT_LE(s.event_bytes.total, kEventRingBytes);
    EXPECT_EQ(s.event_count, 198u);  // the transcript's event is not counted
    EXPECT_EQ(s.tool_counts.size(), 198u);
    const std::size_t n = std::min<std::size_t>(s.events.size(), kSavedEventLimit);
    newest.assign(s.events.end() - static_cast<std::ptrdiff_t>(n), s.events.end());
  });
  ASSERT_GT(newest.size(), 50u);
  EXPECT_TRUE(newest.back().is<AgentEvent::TokenUsage>());

  EXPECT_EQ(save_sessions_to(app.state.session_store, tmp.path()), 1u);
  const std::uintmax_t size = fs::file_size(tmp.path() / "big.json");
  EXPECT_LT(size, kMaxSessionFileBytes);

  SessionStore loaded = new_store();
  ASSERT_EQ(load_sessions_from(loaded, tmp.path()), 1u);
  loaded.with_read([&](const SessionMap& m) {
    const SessionState& s = m.at("big");
    ASSERT_EQ(s.events.size(), newest.size());
    for (std::size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(s.events[i], newest[i]) << i;
    EXPECT_EQ(s.event_count, 198u);
  });
}

// Every bounded thing filled to its worst case for the file: texts, events,
// prompts and tool names of control characters (six file bytes each),
// deeply indented event arguments, the largest numbers.
SessionState worst_case_session() {
  const std::string text = controls(kSessionTextBytes);  // cut to the bound
  SessionState s = new_session(text, text, text, text);
  set_model_name(s, text);
  set_stop_reason(s, text);
  sdk::HealthScore health;
  health.agent_id = text;
  health.overall = -2.2250738585072014e-308;
  health.dimensions.communication = -2.2250738585072014e-308;
  set_health_score(s, health);
  s.created_at = sdk::Timestamp{253402300799, 999999999};
  s.completed_at = sdk::Timestamp{-62135596800, 1};

  // Events whose indentation outweighs their content: small numbers deep
  // in nested lists, and strings of control characters.
  Json deep = Json::array();
  for (int i = 0; i < 20000; ++i) deep.push_back(0);
  for (int i = 0; i < 60; ++i) deep = Json::array({deep});
  for (int i = 0; i < 300; ++i) {
    if (i % 2 == 0) {
      store_event(s, AgentEvent::ToolCallStart{controls(1000), controls(1000), deep, kAt});
    } else {
      store_event(s, AgentEvent::ToolCallEnd{"a", "t", sdk::ToolResult{controls(150000), true, UINT64_MAX, UINT64_MAX}, kAt});
    }
  }
  for (int i = 0; i < 60; ++i) append_prompt(s, std::to_string(i) + controls(200000));
  for (int i = 0; i < 600; ++i) {
    const std::string tool = std::to_string(i) + controls(300);
    add_tool_count(s, ToolCounter::Calls, tool, UINT64_MAX);
    add_tool_count(s, ToolCounter::Errors, tool, UINT64_MAX);
  }
  for (int i = 0; i < 1200; ++i) append_pressure(s, -2.2250738585072014e-308);
  s.event_count = s.total_input_tokens = s.total_output_tokens = s.total_cache_read = s.total_cache_write =
      s.subagent_count = s.user_prompt_count = UINT64_MAX;
  for (int i = 0; i < 150; ++i) s.detections.push_back(Json(i));
  s.observations = {Json(1)};
  s.interventions = {Json(1)};
  s.status = SessionStatus::Cancelled;
  return s;
}

TEST(SessionBounds, AWorstCaseSessionStaysUnderTheLoaderLimitAndComesBackWhole) {
  TempDir tmp;
  SessionStore store = new_store();
  {
    SessionState s = worst_case_session();
    // Each bound is reached.
    EXPECT_GT(s.event_bytes.total, kEventRingBytes - (3 << 20));
    EXPECT_GT(s.prompt_bytes.total, kPromptHistoryBytes - (2 << 20));
    EXPECT_EQ(s.tool_counts.size(), kToolNameLimit + 1);
    for (const std::string* text : {&s.id, &s.task, &s.agent_type, &s.preset, &*s.model_name, &*s.stop_reason,
                                    &s.health_score->agent_id}) {
      EXPECT_EQ(text_file_bytes(*text), kSessionTextBytes);
    }
    std::string id = s.id;
    store.with_write([&](SessionMap& m) { m.insert_or_assign(std::move(id), std::move(s)); });
  }
  ASSERT_EQ(save_sessions_to(store, tmp.path()), 1u);
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  const fs::path file = fs::directory_iterator(tmp.path())->path();
  const std::string text = read_text(file);
  EXPECT_LT(text.size(), std::size_t{51} << 20) << "the figure the bounds promise";
  EXPECT_LT(text.size(), kMaxSessionFileBytes);

  SessionStore loaded = new_store();
  ASSERT_EQ(load_sessions_from(loaded, tmp.path()), 1u);
  // Saved again, the loaded record writes the same file, bar the result
  // lists the file keeps only as counts (and the status, which a cancelled
  // session does not keep).
  store.with_write([](SessionMap& m) {
    SessionState& s = m.begin()->second;
    s.detections.clear();
    s.observations = {};
    s.interventions.clear();
    s.status = SessionStatus::Pending;
  });
  const std::string original =
      store.with_read([](const SessionMap& m) { return sdk::to_json_pretty(session_to_json(m.begin()->second)); });
  const std::string reloaded =
      loaded.with_read([](const SessionMap& m) { return sdk::to_json_pretty(session_to_json(m.begin()->second)); });
  EXPECT_EQ(reloaded.size(), original.size());
  EXPECT_TRUE(reloaded == original);
  if (reloaded != original) {
    const Json a = *sdk::parse_json(original), b = *sdk::parse_json(reloaded);
    for (const auto& [k, v] : a.items()) {
      if (b[k] != v) ADD_FAILURE() << k << ": " << sdk::to_json_text(v).substr(0, 300) << " vs " << sdk::to_json_text(b[k]).substr(0, 300);
    }
  }
}

TEST(SessionBounds, AFileBeyondTheBoundsLoadsWithinThem) {
  // Written by hand (or by an older version): more than a session keeps.
  TempDir tmp;
  Json events = Json::array();
  for (int i = 89; i >= 0; --i) {  // newest first
    events.push_back(AgentEvent(AgentEvent::OutputDelta{"a", tagged(std::to_string(i), 400 * 1024), kAt}).serialize().value());
  }
  Json prompts = Json::array();
  for (int i = 0; i < 10; ++i) prompts.push_back(tagged("p" + std::to_string(i), 1 << 20));
  Json tools = Json::object();
  for (int i = 0; i < 1000; ++i) tools[tagged(std::to_string(i), 1000)] = 1;
  Json pressure = Json::array();
  for (int i = 0; i < 3000; ++i) pressure.push_back(i);
  const std::string task = tagged("task", 3 << 20);
  const Json file = {{"id", "crafted"},        {"task", task},          {"events", events},
                     {"prompt_history", prompts}, {"tool_counts", tools}, {"tool_errors", tools},
                     {"context_pressure_history", pressure},  {"event_count", 7}};
  write_text(tmp.path() / "crafted.json", sdk::to_json_text(file));
  ASSERT_LT(fs::file_size(tmp.path() / "crafted.json"), kMaxSessionFileBytes);

  SessionStore store = new_store();
  ASSERT_EQ(load_sessions_from(store, tmp.path()), 1u);
  store.with_read([&](const SessionMap& m) {
    const SessionState& s = m.at("crafted");
    EXPECT_LE(s.event_bytes.total, kEventRingBytes);
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(tag_of(s.events.back()), "89");  // the newest (first in the file) kept
    EXPECT_EQ(s.event_count, s.events.size());
    EXPECT_LE(s.prompt_bytes.total, kPromptHistoryBytes);
    EXPECT_EQ(s.prompt_history.back().substr(0, 3), "p9-");
    EXPECT_EQ(s.tool_counts.size(), kToolNameLimit + 1);
    EXPECT_EQ(s.tool_counts.at(std::string(kOtherToolsName)), 1000u - kToolNameLimit);
    EXPECT_EQ(s.context_pressure_history.size(), kPressureHistoryLimit);
    EXPECT_EQ(s.context_pressure_history.back(), 2999.0);
    EXPECT_EQ(s.task, task.substr(0, kSessionTextBytes - 2));
  });
}

}  // namespace
}  // namespace zevra::server
