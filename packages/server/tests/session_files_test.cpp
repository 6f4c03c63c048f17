/*
 * Tests the session file layer: file names built from session ids, the home and session folders,
 * the JSON layout of a saved session, and loading that layout back. Most tests fill a store with
 * `put`, write it to a temporary folder with `save_sessions_to`, read it into a fresh store with
 * `load_sessions_from`, and compare fields or raw file text. `full_session` sets every field the
 * file writes, plus some it leaves out, so one record shows both what survives a round trip and
 * what starts afresh. Some tests change process-wide state (umask, environment variables, the
 * file-size limit, the SIGXFSZ handler) and set it back before they finish, so other tests see the
 * usual environment.
 */
#include "session/session_files.hpp"
#include "session/session_writer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/sha256.hpp"
#include "zevra/sdk/json.hpp"
#include "zevra/sdk/uuid.hpp"
#include "support/home_dir.hpp"

#include "file_test_support.hpp"

namespace zevra::server {
namespace {

using testing_support::EnvVar;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace fs = std::filesystem;
using sdk::Json;

// --- helpers ---------------------------------------------------------------

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted, because directory iteration order is unspecified and the tests compare these names
  // with fixed lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Nanoseconds default to zero, so `at(1700000100)` is a whole second.
sdk::Timestamp at(std::int64_t secs, std::uint32_t nanos = 0) { return sdk::Timestamp{secs, nanos}; }

// A varied event stream: event i is one of several kinds, each carrying i.
sdk::AgentEvent sample_event(int i) {
  // Seconds grow with i and nanoseconds cycle through 0, 250 ms and 500 ms; for example, i = 4
  // gives 1700000004 s and 250000000 ns, because 4 % 3 = 1.
  const sdk::Timestamp t = at(1700000000 + i, (i % 3) * 250000000u);
  // The kind depends only on i % 4, so a test can rebuild any stored event by calling
  // `sample_event` again; i = 999 gives 999 % 4 = 3, an OutputDelta with "text 999".
  switch (i % 4) {
    case 0: return sdk::AgentEvent::ToolCallStart{"agent", "Bash", Json{{"command", "ls " + std::to_string(i)}}, t};
    case 1: return sdk::AgentEvent::ToolCallEnd{"agent", "Bash", sdk::ToolResult{"out", false, 12, 3}, t};
    case 2:
      return sdk::AgentEvent::TokenUsage{"agent", static_cast<std::uint64_t>(i), 2, 3, 4, "model-x", t};
    default: return sdk::AgentEvent::OutputDelta{"agent", "text " + std::to_string(i), t};
  }
}

// Every score is a sum of powers of two (0.8125 = 1/2 + 1/4 + 1/16), so each is exact in binary
// and still compares equal after a trip through file text.
sdk::HealthScore sample_health() {
  sdk::HealthScore h;
  h.agent_id = "agent";
  h.overall = 0.8125;
  h.dimensions.token_efficiency = 0.5;
  h.dimensions.latency = 0.75;
  h.dimensions.communication = 0.25;
  h.dimensions.security = 1.0;
  h.trend = sdk::HealthTrend::Degrading;
  return h;
}

// The newest event goes through `store_event_with_hook` and the rest through `push_event`, so the
// record holds a hook name that the round-trip test then expects to be gone after loading.
SessionState full_session(std::string id, int events) {
  SessionState s(std::move(id), "fix the build", "claude_code", "claude-code");
  for (int i = 0; i < events; ++i) {
    // The newest comes with a hook name, which no file keeps.
    if (i + 1 == events) {
      store_event_with_hook(s, sample_event(i), "PreToolUse");
    } else {
      push_event(s, sample_event(i));
    }
  }
  // Set after the pushes and far above the number of events, so a test can tell that the file
  // keeps this counter rather than recounting the events it holds.
  s.event_count = 1234;
  s.total_input_tokens = 11;
  s.total_output_tokens = 22;
  s.total_cache_read = 33;
  // The largest 64-bit count, to show that counts round-trip as exact integers.
  s.total_cache_write = UINT64_MAX;
  s.total_tool_duration_ms = 99;
  s.subagent_count = 2;
  s.user_prompt_count = 3;
  s.model_name = "claude-x";
  s.stop_reason = "end_turn";
  for (const char* prompt : {"first", "second \"quoted\"", "third\nline"}) append_prompt(s, prompt);
  s.health_score = sample_health();
  s.status = SessionStatus::Completed;
  s.created_at = at(1700000000, 123456789);
  s.completed_at = at(1700001000, 500000000);
  s.tool_counts = {{"Bash", 4}, {"Read", 1}};
  s.tool_errors = {{"Bash", 1}};
  s.context_pressure_history = {0.5, 0.75};
  s.observations = {Json{{"k", 1}}, Json{{"k", 2}}};
  s.detections = {Json{{"d", 1}}};
  s.interventions = {Json{{"i", 1}}, Json{{"i", 2}}, Json{{"i", 3}}};
  s.strategy_outcomes = {Json{{"s", 1}}};
  s.reported_loop_tools = {"Bash"};
  s.reported_categories = {"loop"};
  return s;
}

// The key is copied out of `s` first, because `s` itself is moved into the map; `insert_or_assign`
// replaces any session already stored under the same id.
void put(const SessionStore& store, SessionState s) {
  std::string key = s.id;
  store.with_write([&](SessionMap& m) { m.insert_or_assign(std::move(key), std::move(s)); });
}

// --- file names --------------------------------------------------------------

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(detail::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(detail::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(detail::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // One million bytes are exactly 15,625 blocks of 64 bytes, so the padding and length need a
  // block of their own.
  EXPECT_EQ(detail::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SessionFileName, EncodesEveryByteThatCouldLeaveTheFolder) {
  // A fresh UUID holds only letters, digits and hyphens, none of which are encoded, so its name is
  // the id plus ".json".
  const std::string uuid = sdk::new_uuid_string();
  struct Case {
    std::string id;
    std::string name;
  };
  // Bytes are percent-encoded with upper-case hex. The dot is encoded too, so "." and ".." never
  // name a folder, and "%" becomes "%25", so an id that already looks encoded cannot share a name
  // with another id.
  const Case cases[] = {
      {uuid, uuid + ".json"},
      {"abc-DEF_123", "abc-DEF_123.json"},
      {"../x", "%2E%2E%2Fx.json"},
      {"..", "%2E%2E.json"},
      {"a/b", "a%2Fb.json"},
      {"/etc/passwd", "%2Fetc%2Fpasswd.json"},
      {"a\\b", "a%5Cb.json"},
      {std::string("a\0b", 3), "a%00b.json"},
      {"caf\xC3\xA9", "caf%C3%A9.json"},
      {"100%", "100%25.json"},
      {"a b.c", "a%20b%2Ec.json"},
      {"", ".json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_file_name(c.id), c.name);
  }
}

TEST(SessionFileName, LongNamesAreCutAndHashed) {
  const std::string id300(300, 'x');
  const std::string name = session_file_name(id300);
  // The 300-byte id encodes to 300 bytes, which is over 200, so the name is the first 150 encoded
  // bytes, a hyphen, 64 hex digits of the id's hash and ".json": 150 + 1 + 64 + 5 = 220 bytes.
  EXPECT_EQ(name, std::string(150, 'x') + "-" + detail::sha256_hex(id300) + ".json");
  EXPECT_LE(name.size(), 255u);

  // Exactly 200 encoded bytes stay as they are; 201 are hashed.
  EXPECT_EQ(session_file_name(std::string(200, 'y')), std::string(200, 'y') + ".json");
  // 201 plain bytes are over the 200-byte limit, so the name takes the hashed form, again 220
  // bytes.
  EXPECT_EQ(session_file_name(std::string(201, 'y')).size(), 150 + 1 + 64 + 5u);

  // Two long ids that share their first 150 bytes still get two files.
  EXPECT_NE(session_file_name(std::string(299, 'x') + "a"), session_file_name(std::string(299, 'x') + "b"));
  // 100 bytes that each take three characters: hashed, and still a plain name.
  const std::string wide = session_file_name(std::string(100, '/'));
  // Each "/" encodes to "%2F", so 100 of them make 300 encoded bytes and are hashed; the 150-byte
  // prefix is exactly 50 whole triples, which is why no "/" can appear.
  EXPECT_EQ(wide.size(), 150 + 1 + 64 + 5u);
  EXPECT_EQ(wide.find('/'), std::string::npos);
}

// --- home folder ---------------------------------------------------------------

TEST(HomeDir, UserProfileThenHomeThenNone) {
  struct Case {
    std::optional<std::string> userprofile, home;
    std::optional<std::string> expect;
  };
  // USERPROFILE wins whenever it is set, even to an empty value. A value that is not valid UTF-8
  // counts as unset, so HOME is tried next, and with neither set there is no home at all.
  const Case cases[] = {
      {"/u/profile", "/h/home", "/u/profile"},
      {"", "/h/home", ""},  // set but empty still counts
      {std::nullopt, "/h/home", "/h/home"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/bad\xFF", "/h/home", "/h/home"},  // not valid text: as if unset
      {"/bad\xC0\xAF", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userprofile.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
    // Passing nullopt leaves the variable unset for this case.
    EnvVar up("USERPROFILE", c.userprofile);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(dirs::home_dir(), c.expect);
  }
}

TEST(HomeDir, SessionFolderFallsBackToTheCurrentDirectory) {
  {
    EnvVar up("USERPROFILE", std::string());
    // An empty USERPROFILE is still a home (""), so HOME is never consulted and the folder is
    // relative to the current directory.
    EXPECT_EQ(session_dir(), fs::path(".") / ".zevra" / "sessions");
  }
  {
    EnvVar up("USERPROFILE", std::nullopt);
    EnvVar home("HOME", std::nullopt);
    EXPECT_EQ(session_dir(), fs::path(".") / ".zevra" / "sessions");
  }
  {
    EnvVar up("USERPROFILE", std::nullopt);
    EnvVar home("HOME", "/home/me");
    // With USERPROFILE unset, HOME is used and the folder is ".zevra/sessions" beneath it.
    EXPECT_EQ(session_dir(), fs::path("/home/me/.zevra/sessions"));
  }
}

// --- file content ------------------------------------------------------------

TEST(SessionFiles, FileLayoutHasTheTwentyFiveKeysInOrder) {
  // Three events of sample kinds 0, 1 and 2, then a fourth whose structured content is not an
  // object and cannot be written, so the file should list only the three.
  SessionState s = full_session("layout", 3);
  sdk::MessageContent bad{sdk::MessageContent::Structured{Json(5)}};  // has no JSON form
  push_event(s, sdk::AgentEvent::MessageSent{"a", {"b"}, bad, at(1700000100)});
  const std::string text = sdk::to_json_pretty(session_to_json(s));

  // Pretty output starts with the alphabetically first key at two-space indentation; the expected
  // prefix is exactly 19 characters long.
  EXPECT_EQ(text.substr(0, 19), "{\n  \"agent_type\": \"");
  EXPECT_EQ(text.back(), '}');
  auto parsed = sdk::parse_json(text);
  ASSERT_TRUE(parsed && parsed->is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed->items()) keys.push_back(k);
  // Keys come out sorted. Observations, detections and interventions appear only as counts, and
  // the strategy outcomes, hook names and reported lists do not appear at all.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "agent_type", "completed_at", "context_pressure_history", "created_at", "detections_count",
                      "event_count", "events", "health_score", "id", "interventions_count", "model_name",
                      "observations_count", "preset", "prompt_history", "status", "stop_reason", "subagent_count",
                      "task", "tool_counts", "tool_errors", "total_cache_read", "total_cache_write",
                      "total_input_tokens", "total_output_tokens", "user_prompt_count"}));
  const Json& o = *parsed;
  // 1700001000 s is 22:30:00 UTC on that day, and the 500000000 ns show up as ".500" with an
  // explicit "+00:00" offset.
  EXPECT_EQ(o["completed_at"], "2023-11-14T22:30:00.500+00:00");
  EXPECT_TRUE(o["created_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(o["status"], "completed");
  EXPECT_EQ(o["detections_count"], 1);
  EXPECT_EQ(o["observations_count"], 2);
  EXPECT_EQ(o["interventions_count"], 3);
  // Compared as an integer, which checks that the largest count is not written in floating point.
  EXPECT_EQ(o["total_cache_write"], UINT64_MAX);
  EXPECT_EQ(o["tool_counts"], (Json{{"Bash", 4}, {"Read", 1}}));
  EXPECT_EQ(o["context_pressure_history"], (Json{0.5, 0.75}));
  // The unwritable newest event is left out; the rest come newest first.
  ASSERT_EQ(o["events"].size(), 3u);
  EXPECT_EQ(o["events"][0]["type"], "token_usage");
  EXPECT_EQ(o["events"][2]["type"], "tool_call_start");

  // An empty session writes null for each optional field, and its empty lists and maps stay on one
  // line, followed by a comma because they are not the last key.
  SessionState empty("e", "t", "solo", "solo");
  const Json e = session_to_json(empty);
  EXPECT_TRUE(e["completed_at"].is_null() && e["health_score"].is_null() && e["model_name"].is_null() &&
              e["stop_reason"].is_null());
  EXPECT_EQ(e["status"], "pending");
  EXPECT_NE(sdk::to_json_pretty(e).find("\"events\": [],"), std::string::npos);
  EXPECT_NE(sdk::to_json_pretty(e).find("\"tool_counts\": {},"), std::string::npos);
}

TEST(SessionFiles, SavedSessionComesBackThroughItsFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".zevra" / "sessions";
  SessionStore store = new_store();
  // The record holds all 1000 events, but the file keeps only the newest 200.
  put(store, full_session("round-trip", 1000));
  EXPECT_EQ(save_sessions_to(store, dir), 1u);
  ASSERT_EQ(names_in(dir), std::vector<std::string>{"round-trip.json"});

  const auto file = sdk::parse_json(read_text(dir / "round-trip.json"));
  ASSERT_TRUE(file);
  // Out of 1000 events the file keeps 200, and its first entry is the newest one, event 999.
  ASSERT_EQ((*file)["events"].size(), 200u);
  EXPECT_EQ(sdk::AgentEvent::deserialize((*file)["events"][0]).value(), sample_event(999));
  EXPECT_EQ((*file)["event_count"], 1234);

  SessionStore loaded = new_store();
  EXPECT_EQ(load_sessions_from(loaded, dir), 1u);
  auto r = loaded.read();
  ASSERT_EQ(r->count("round-trip"), 1u);
  const SessionState& s = r->at("round-trip");
  EXPECT_EQ(s.id, "round-trip");
  EXPECT_EQ(s.task, "fix the build");
  EXPECT_EQ(s.agent_type, "claude_code");
  EXPECT_EQ(s.preset, "claude-code");
  EXPECT_EQ(s.status, SessionStatus::Completed);
  EXPECT_EQ(s.total_input_tokens, 11u);
  EXPECT_EQ(s.total_output_tokens, 22u);
  EXPECT_EQ(s.total_cache_read, 33u);
  EXPECT_EQ(s.total_cache_write, UINT64_MAX);
  EXPECT_EQ(s.subagent_count, 2u);
  EXPECT_EQ(s.user_prompt_count, 3u);
  EXPECT_EQ(s.model_name, "claude-x");
  EXPECT_EQ(s.stop_reason, "end_turn");
  EXPECT_EQ(s.prompt_history, (std::vector<std::string>{"first", "second \"quoted\"", "third\nline"}));
  ASSERT_TRUE(s.health_score);
  EXPECT_EQ(*s.health_score, sample_health());
  // The newest 200 events, oldest first; the counter still counts them all.
  ASSERT_EQ(s.events.size(), 200u);
  // Loading reverses the file's order, so the events run from 800 up to 999.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(s.events[i], sample_event(800 + i)) << i;
  EXPECT_EQ(s.event_count, 1234u);
  // Times, tool counters and pressure samples as they were: a completed
  // session keeps its duration, its tool calls match its tool events.
  EXPECT_EQ(s.created_at, at(1700000000, 123456789));
  EXPECT_EQ(s.completed_at, at(1700001000, 500000000));
  EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"Bash", 4}, {"Read", 1}}));
  EXPECT_EQ(s.tool_errors, (std::map<std::string, std::uint64_t>{{"Bash", 1}}));
  EXPECT_EQ(s.context_pressure_history, (std::vector<double>{0.5, 0.75}));
  // Not kept by the file: starts afresh.
  EXPECT_TRUE(s.observations.empty() && s.detections.empty() && s.interventions.empty() &&
              s.strategy_outcomes.empty() && s.hook_names.empty() && s.reported_loop_tools.empty() &&
              s.reported_categories.empty());
  // The tool duration total is not in the file, so it reloads as zero.
  EXPECT_EQ(s.total_tool_duration_ms, 0u);
}

TEST(SessionFiles, AwkwardIdsStayInsideTheFolderAndReloadExactly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "sessions";
  // The ids include path separators, an embedded NUL, non-ASCII bytes, a 300-byte id that gets
  // hashed, the two dot names, and an id ending in ".json", which becomes "x%2Ejson.json".
  const std::vector<std::string> ids = {"../escape", "a/b", "/abs", std::string("nul\0id", 6), "caf\xC3\xA9",
                                        std::string(300, 'z'), ".", "..", "x.json"};
  SessionStore store = new_store();
  for (const auto& id : ids) put(store, SessionState(id, "t", "k", "p"));
  EXPECT_EQ(save_sessions_to(store, dir), ids.size());
  // Nothing was written beside the sessions folder, so no id escaped it.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"sessions"});
  // One distinct file per id: nine ids, nine names.
  EXPECT_EQ(names_in(dir).size(), ids.size());

  SessionStore loaded = new_store();
  EXPECT_EQ(load_sessions_from(loaded, dir), ids.size());
  auto r = loaded.read();
  // Ids come back from the content of each file, not from its name, so each one matches byte for
  // byte, including the NUL.
  for (const auto& id : ids) EXPECT_EQ(r->count(id), 1u) << id;
}

TEST(SessionFiles, LoaderReadsWhatItCanAndSkipsTheRest) {
  struct Case {
    const char* what;
    std::string file_name;
    std::string content;
    bool loads;
    std::function<void(const SessionState&)> check;
  };
  const std::string bad_event = R"({"type":"no_such_kind","agent_id":"a","timestamp":"2024-01-01T00:00:00Z"})";
  const std::string good_event = R"({"type":"thinking_start","agent_id":"a","timestamp":"2024-01-01T00:00:00Z"})";
  const std::string good_event2 = R"({"type":"thinking_end","agent_id":"a","timestamp":"2024-01-01T00:00:01Z"})";
  const std::vector<Case> cases = {
      {"cancelled loads as pending", "c1.json", R"({"id":"c1","status":"cancelled"})", true,
       [](const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Pending); }},
      {"pending stays pending", "c2.json", R"({"id":"c2","status":"pending"})", true,
       [](const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Pending); }},
      {"running", "c3.json", R"({"id":"c3","status":"running"})", true,
       [](const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Running); }},
      {"paused", "c4.json", R"({"id":"c4","status":"paused"})", true,
       [](const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Paused); }},
      {"status not text", "c5.json", R"({"id":"c5","status":3})", true,
       [](const SessionState& s) { EXPECT_EQ(s.status, SessionStatus::Pending); }},
      {"counts that are not counts give 0", "c6.json",
       R"({"id":"c6","total_input_tokens":12.0,"total_output_tokens":-3,"total_cache_read":"7",
           "total_cache_write":18446744073709551616,"subagent_count":1e2,"user_prompt_count":18446744073709551615})",
       true,
       [](const SessionState& s) {
         // Counts that are floats (12.0, 1e2), negative, strings, or over 2^64 - 1 all read as 0.
         EXPECT_EQ(s.total_input_tokens, 0u);
         EXPECT_EQ(s.total_output_tokens, 0u);
         EXPECT_EQ(s.total_cache_read, 0u);
         EXPECT_EQ(s.total_cache_write, 0u);
         EXPECT_EQ(s.subagent_count, 0u);
         // 18446744073709551615 is exactly 2^64 - 1, so it is in range and kept.
         EXPECT_EQ(s.user_prompt_count, UINT64_MAX);
       }},
      {"no events key keeps event_count", "c7.json", R"({"id":"c7","event_count":57})", true,
       [](const SessionState& s) {
         EXPECT_TRUE(s.events.empty());
         EXPECT_EQ(s.event_count, 57u);
       }},
      {"events not a list keeps event_count", "c8.json", R"({"id":"c8","event_count":5,"events":{}})", true,
       [](const SessionState& s) { EXPECT_EQ(s.event_count, 5u); }},
      {"unknown event kind skipped, the rest load oldest first; the counter keeps the file's", "c9.json",
       R"({"id":"c9","event_count":99,"events":[)" + good_event2 + "," + bad_event + "," + good_event + "]}", true,
       [](const SessionState& s) {
         // The file lists thinking_end, then the unknown kind, then thinking_start (newest first).
         // The unknown kind is skipped and the other two load reversed, oldest first.
         ASSERT_EQ(s.events.size(), 2u);
         EXPECT_TRUE(s.events[0].is<sdk::AgentEvent::ThinkingStart>());
         EXPECT_TRUE(s.events[1].is<sdk::AgentEvent::ThinkingEnd>());
         EXPECT_EQ(s.event_count, 99u);
       }},
      {"a counter below the events loaded rises to their number", "c9b.json",
       R"({"id":"c9b","event_count":1,"events":[)" + good_event2 + "," + good_event + "]}", true,
       [](const SessionState& s) { EXPECT_EQ(s.event_count, 2u); }},
      {"a counter that is not a count gives the events loaded", "c9c.json",
       R"({"id":"c9c","event_count":-5,"events":[)" + good_event + "]}", true,
       [](const SessionState& s) { EXPECT_EQ(s.event_count, 1u); }},
      {"times, tool counters and pressure samples read back; what does not read is skipped", "c9d.json",
       R"({"id":"c9d","created_at":"2024-02-29T12:00:00.250+00:00","completed_at":"2024-02-29T13:00:00Z",
           "tool_counts":{"Bash":3,"Read":-1,"Edit":1.5,"Grep":"2","Big":18446744073709551615,"None":null},
           "tool_errors":{"Bash":1,"Edit":true},
           "context_pressure_history":[0.5,"0.9",null,1,-2.5,[0.7]]})",
       true,
       [](const SessionState& s) {
         // The "+00:00" and "Z" forms name the same instant. Only non-negative integer tool counts
         // are kept, up to the largest 64-bit value, and pressure samples keep only numbers, so
         // the integer 1 is read as 1.0.
         EXPECT_EQ(s.created_at, sdk::parse_rfc3339("2024-02-29T12:00:00.250Z"));
         EXPECT_EQ(s.completed_at, sdk::parse_rfc3339("2024-02-29T13:00:00Z"));
         EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"Bash", 3}, {"Big", UINT64_MAX}}));
         EXPECT_EQ(s.tool_errors, (std::map<std::string, std::uint64_t>{{"Bash", 1}}));
         EXPECT_EQ(s.context_pressure_history, (std::vector<double>{0.5, 1.0, -2.5}));
       }},
      {"times that do not read: created at loading, never completed; counters of another type start empty",
       "c9e.json",
       R"({"id":"c9e","created_at":"yesterday","completed_at":1700000000,"tool_counts":[["Bash",3]],
           "tool_errors":"Bash","context_pressure_history":{"0":0.5}})",
       true,
       [](const SessionState& s) {
         // An unreadable creation time becomes the time of loading, so the check allows up to a
         // minute of slack.
         EXPECT_LE(sdk::Timestamp::now().secs - s.created_at.secs, 60);
         EXPECT_FALSE(s.completed_at);
         EXPECT_TRUE(s.tool_counts.empty() && s.tool_errors.empty() && s.context_pressure_history.empty());
       }},
      {"a null completion time stays unset", "c9f.json", R"({"id":"c9f","completed_at":null})", true,
       [](const SessionState& s) { EXPECT_FALSE(s.completed_at); }},
      {"a list instead of an object", "c10.json", R"([1,2,3])", true,
       [](const SessionState& s) {
         // A file whose top level is a list still loads, with every field at its fallback; the id
         // is empty, which is why the lookup below uses "" for this case.
         EXPECT_EQ(s.id, "");
         EXPECT_EQ(s.task, "");
         EXPECT_EQ(s.agent_type, "solo");
         EXPECT_EQ(s.preset, "solo");
         EXPECT_EQ(s.status, SessionStatus::Pending);
       }},
      {"wrong types take the fallbacks", "c11.json",
       R"({"id":"c11","task":5,"agent_type":null,"preset":[],"model_name":1,"stop_reason":false,
           "prompt_history":["a",2,"b",null],"health_score":{"overall":1}})",
       true,
       [](const SessionState& s) {
         EXPECT_EQ(s.task, "");
         EXPECT_EQ(s.agent_type, "solo");
         EXPECT_EQ(s.preset, "solo");
         EXPECT_FALSE(s.model_name || s.stop_reason || s.health_score);
         // Entries of the wrong type inside the prompt list are dropped one by one, and the text
         // entries around them are kept.
         EXPECT_EQ(s.prompt_history, (std::vector<std::string>{"a", "b"}));
       }},
      {"upper-case extension skipped", "c12.JSON", R"({"id":"c12"})", false, nullptr},
      {"bare .json skipped", ".json", R"({"id":"c13"})", false, nullptr},
      {"other extension skipped", "c14.json.tmp.ABC123", R"({"id":"c14"})", false, nullptr},
      {"invalid JSON skipped", "c15.json", R"({"id":"c15",)", false, nullptr},
      {"invalid UTF-8 skipped", "c16.json", "{\"id\":\"c16\xFF\"}", false, nullptr},
      {"empty file skipped", "c17.json", "", false, nullptr},
  };

  TempDir tmp;
  for (const Case& c : cases) write_text(tmp.path() / c.file_name, c.content);
  fs::create_directory(tmp.path() / "dir.json");  // a folder, not a file
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo.json").c_str(), 0600), 0);  // must not block the loader
  write_text(tmp.path() / "unreadable.json", R"({"id":"unreadable"})");
  fs::permissions(tmp.path() / "unreadable.json", fs::perms::none);
  const bool unreadable_skipped = ::geteuid() != 0;  // root reads it anyway

  SessionStore store = new_store();
  std::size_t expected = 0;
  // 16 of the cases load; an unreadable file read by root makes 17.
  for (const Case& c : cases) expected += c.loads ? 1 : 0;
  if (!unreadable_skipped) ++expected;
  EXPECT_EQ(load_sessions_from(store, tmp.path()), expected);
  auto r = store.read();
  EXPECT_EQ(r->size(), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's id is its file name up to the first dot, except for c10, whose list content
    // carries no id and loads under "".
    const std::string id = c.file_name == "c10.json" ? "" : c.file_name.substr(0, c.file_name.find('.'));
    auto it = r->find(id);
    if (!c.loads) {
      // ".json" yields an empty id, which can match c10's entry, so an empty id is accepted for
      // skipped cases.
      EXPECT_TRUE(it == r->end() || id.empty());
      continue;
    }
    ASSERT_NE(it, r->end());
    c.check(it->second);
  }
}

TEST(SessionFiles, LoadedRecordKeepsTheRingAndPromptCaps) {
  // A crafted file can hold more than a session ever keeps: the loader goes
  // through the record's writer, so the same caps apply.
  Json prompts = Json::array();
  for (int i = 0; i < 80; ++i) prompts.push_back("p" + std::to_string(i));
  Json events = Json::array();
  // Listed from e1200 down to e1, as a saved file lists them. The loader feeds them oldest first
  // through the record's writer, so the 1000-entry ring ends up holding e201 to e1200.
  for (int i = 1200; i > 0; --i) {  // newest first, as files list them
    auto ev = sdk::AgentEvent(sdk::AgentEvent::OutputDelta{"a", "e" + std::to_string(i), sdk::Timestamp{1700000000 + i, 0}});
    events.push_back(ev.serialize().value());
  }
  const SessionState s = session_from_json(Json{{"id", "big"}, {"prompt_history", prompts}, {"events", events}});
  ASSERT_EQ(s.prompt_history.size(), 50u);
  EXPECT_EQ(s.prompt_history.front(), "p30");
  EXPECT_EQ(s.prompt_history.back(), "p79");
  ASSERT_EQ(s.events.size(), 1000u);
  // The file has no event_count, so the counter equals the number of events loaded, not the 1200
  // in the file.
  EXPECT_EQ(s.event_count, 1000u);
  EXPECT_EQ(std::get<sdk::AgentEvent::OutputDelta>(s.events.front().kind).text, "e201");
  EXPECT_EQ(std::get<sdk::AgentEvent::OutputDelta>(s.events.back().kind).text, "e1200");
}

// Both files are read and counted, but the map keeps one entry for the id; which task wins depends
// on directory order, so either is accepted.
TEST(SessionFiles, TwoFilesWithOneIdBothCount) {
  TempDir tmp;
  write_text(tmp.path() / "one.json", R"({"id":"same","task":"first"})");
  write_text(tmp.path() / "two.json", R"({"id":"same","task":"second"})");
  SessionStore store = new_store();
  EXPECT_EQ(load_sessions_from(store, tmp.path()), 2u);
  auto r = store.read();
  ASSERT_EQ(r->size(), 1u);
  const std::string task = r->at("same").task;
  EXPECT_TRUE(task == "first" || task == "second");
}

TEST(SessionFiles, MissingFolderLoadsNothing) {
  TempDir tmp;
  SessionStore store = new_store();
  // A missing folder and a path that is a plain file both load nothing and report zero.
  EXPECT_EQ(load_sessions_from(store, tmp.path() / "nope"), 0u);
  write_text(tmp.path() / "file", "x");
  EXPECT_EQ(load_sessions_from(store, tmp.path() / "file"), 0u);
}

// The empty id is written as the bare ".json" name, which the loader skips, so the session is
// saved but never comes back.
TEST(SessionFiles, EmptySessionIdIsWrittenAsDotJsonAndNotReloaded) {
  TempDir tmp;
  SessionStore store = new_store();
  put(store, SessionState("", "t", "k", "p"));
  EXPECT_EQ(save_sessions_to(store, tmp.path()), 1u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".json"});
  EXPECT_EQ(load_sessions_from(new_store(), tmp.path()), 0u);
}

// --- folders, modes and failures ---------------------------------------------

TEST(SessionFiles, FoldersArePrivateAndFilesOwnerOnly) {
  TempDir tmp;
  // A umask of 022 would give 0755 folders and 0644 files by default, so the modes checked below
  // show that saving sets its own.
  const mode_t old_mask = ::umask(022);
  const fs::path zevra = tmp.path() / "home" / ".zevra";
  SessionStore store = new_store();
  // Even with nothing to save, the folder chain is created.
  EXPECT_EQ(save_sessions_to(store, zevra / "sessions"), 0u);  // empty store: folder only
  EXPECT_TRUE(fs::is_directory(zevra / "sessions"));
  EXPECT_TRUE(names_in(zevra / "sessions").empty());
  put(store, SessionState("s1", "t", "k", "p"));
  // A file left with a looser mode by someone else is replaced by a private one.
  write_text(zevra / "sessions" / "s1.json", "{}");
  fs::permissions(zevra / "sessions" / "s1.json", fs::perms(0644));
  EXPECT_EQ(save_sessions_to(store, zevra / "sessions"), 1u);
  ::umask(old_mask);

  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // The "home" folder did not exist before the save, so the folders that saving creates along the
  // path are private too.
  EXPECT_EQ(mode(tmp.path() / "home"), 0700u);
  EXPECT_EQ(mode(zevra), 0700u);
  EXPECT_EQ(mode(zevra / "sessions"), 0700u);
  EXPECT_EQ(mode(zevra / "sessions" / "s1.json"), 0600u);
  EXPECT_EQ(names_in(zevra / "sessions"), std::vector<std::string>{"s1.json"});
}

TEST(SessionFiles, FailedWriteLeavesThePreviousFileIntact) {
  TempDir tmp;
  SessionStore store = new_store();
  put(store, full_session("keep", 5));
  put(store, SessionState("tiny", "t", "k", "p"));
  ASSERT_EQ(save_sessions_to(store, tmp.path()), 2u);
  const std::string good = read_text(tmp.path() / "keep.json");

  // The session grows past what the file system will take (a file-size limit
  // works whether or not the test runs as root).
  store.with_write([](SessionMap& m) {
    for (int i = 5; i < 200; ++i) push_event(m.at("keep"), sample_event(i));
  });
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process.
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // Just above the old file of "keep": after 195 more events its new file cannot fit, while the
  // small session's file still does.
  small.rlim_cur = good.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the handler are restored straight after this call, before any checks run, so
  // later writes in this test and in other tests are not cut short.
  const std::size_t written = save_sessions_to(store, tmp.path());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(written, 1u);  // the small session still made it
  EXPECT_EQ(read_text(tmp.path() / "keep.json"), good);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"keep.json", "tiny.json"}));  // no temp file left
}

// Three threads each save three times while a fourth adds events to s0 under the write lock; every
// file must then parse on its own and all 20 must load.
TEST(SessionFiles, OverlappingSavesLeaveWholeFiles) {
  TempDir tmp;
  SessionStore store = new_store();
  for (int i = 0; i < 20; ++i) put(store, full_session(std::string("s").append(std::to_string(i)), 50));
  std::vector<std::thread> savers;
  for (int t = 0; t < 3; ++t) {
    savers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) save_sessions_to(store, tmp.path());
    });
  }
  // Ingestion goes on while the saves run.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      store.with_write([&](SessionMap& m) { store_event(m.at("s0"), sample_event(i)); });
    }
  });
  for (auto& t : savers) t.join();
  writer.join();
  // Twenty names for twenty sessions means no partial files remain beside them.
  EXPECT_EQ(names_in(tmp.path()).size(), 20u);
  for (const auto& name : names_in(tmp.path())) {
    auto v = sdk::parse_json(read_text(tmp.path() / name));
    ASSERT_TRUE(v) << name;
  }
  SessionStore loaded = new_store();
  EXPECT_EQ(load_sessions_from(loaded, tmp.path()), 20u);
}

// `save_sessions` and `load_sessions` use `session_dir`, which falls back to HOME when USERPROFILE
// is unset.
TEST(SessionFiles, DefaultFolderFollowsTheHomeFolder) {
  TempDir tmp;
  EnvVar up("USERPROFILE", std::nullopt);
  EnvVar home("HOME", tmp.path().string());
  SessionStore store = new_store();
  put(store, SessionState("via-home", "t", "k", "p"));
  EXPECT_EQ(save_sessions(store), 1u);
  EXPECT_TRUE(fs::exists(tmp.path() / ".zevra" / "sessions" / "via-home.json"));
  SessionStore loaded = new_store();
  EXPECT_EQ(load_sessions(loaded), 1u);
  EXPECT_EQ(loaded.read()->count("via-home"), 1u);
}

}  // namespace
}  // namespace zevra::server
