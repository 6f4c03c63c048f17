// How the server reads JSON bodies and its own session files: whatever an
// ingest route accepts comes back from the session file it ends up in, and a
// lone surrogate escape in a body costs one character, not the event.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "file_test_support.hpp"
#include "hooks/hook_commands.hpp"
#include "hooks/settings_merge.hpp"
#include "ingest_test_support.hpp"
#include "routes/live_feed.hpp"
#include "session/session_files.hpp"
#include "support/json_reading.hpp"
#include "ws/ws_feed.hpp"

namespace zevra::server {
namespace {

using testing_support::app_without_plugins;
using testing_support::post;
using testing_support::read_text;
using testing_support::write_text;
using testing_support::TempDir;

const std::string kFffd = "\xEF\xBF\xBD";
constexpr const char* kNotJson = "Failed to parse the request body as JSON";

// Arrays nested `levels` deep ("" for none).
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
sdk::Json nested_value(std::size_t levels) { return sdk::parse_json(nested(levels)).value(); }

// The most arrays and objects open at one time in a JSON text.
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::size_t event_count(const SessionStore& store, const std::string& id) {
  return store.with_read([&](const SessionMap& m) {
    auto it = m.find(id);
    return it == m.end() ? std::size_t{0} : it->second.events.size();
  });
}

// A tool call whose arguments nest `levels` deep, as the event route's body.
std::string tool_call_envelope(std::size_t levels) {
  return R"({"sessionId":"deep","hookName":"PreToolUse","toolName":"Bash","payload":{"tool_input":)" +
         nested(levels) + "}}";
}

// Each ingest route with a body of the given depth. `value_levels` is the
// depth of the value the body carries into the stored event (0: none).
struct DeepRoute {
  const char* name;
  const char* path;
  std::size_t body_levels_above_value;
  std::string (*body)(std::size_t value_levels);
  bool stores_value;
};

const DeepRoute kDeepRoutes[] = {
    {"event", "/api/v1/ingest/event", 2, tool_call_envelope, true},
    {"batch", "/api/v1/ingest/batch", 4,
     [](std::size_t levels) { return R"({"events":[)" + tool_call_envelope(levels) + "]}"; }, true},
    {"transcript", "/api/v1/ingest/transcript", 1,
     [](std::size_t levels) {
       return R"({"sessionId":"deep","totalInputTokens":5,"totalOutputTokens":1,"models":["m"],"extra":)" +
              nested(levels) + "}";
     },
     false},
};

TEST(DeepBodies, WhatEachIngestRouteAcceptsIsSavedAndLoadedBack) {
  for (const DeepRoute& route : kDeepRoutes) {
    SCOPED_TRACE(route.name);
    App app = app_without_plugins();
    // The transcript route only adds to a session that exists.
    ASSERT_EQ(post(app, "/api/v1/ingest/event", std::string(R"({"sessionId":"deep"})")).status, 200u);
    const std::size_t before = event_count(app.state.session_store, "deep");

    const std::size_t deepest = kMaxBodyDepth - route.body_levels_above_value;
    const std::string too_deep = route.body(deepest + 1);
    ASSERT_EQ(depth_of(too_deep), kMaxBodyDepth + 1);
    HttpResponse refused = post(app, route.path, too_deep);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, kNotJson);
    EXPECT_EQ(event_count(app.state.session_store, "deep"), before);

    const std::string body = route.body(deepest);
    ASSERT_EQ(depth_of(body), kMaxBodyDepth);
    HttpResponse accepted = post(app, route.path, body);
    ASSERT_EQ(accepted.status, 200u) << accepted.body.substr(0, 200);
    ASSERT_EQ(event_count(app.state.session_store, "deep"), before + 1);

    TempDir dir;
    ASSERT_EQ(save_sessions_to(app.state.session_store, dir.path()), 1u);
    const std::string file = read_text(dir.path() / "deep.json");
    if (route.stores_value) {
      EXPECT_EQ(depth_of(file), deepest + kFileLevelsAboveEventValue);
    }
    EXPECT_LE(depth_of(file), kDeepestSessionFile);

    SessionStore loaded = new_store();
    ASSERT_EQ(load_sessions_from(loaded, dir.path()), 1u);
    loaded.with_read([&](const SessionMap& m) {
      ASSERT_EQ(m.count("deep"), 1u);
      const auto& events = m.at("deep").events;
      ASSERT_EQ(events.size(), before + 1);
      if (route.stores_value) {
        const auto* call = events.back().get_if<sdk::AgentEvent::ToolCallStart>();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args, nested_value(deepest));
      } else {
        EXPECT_NE(events.back().get_if<sdk::AgentEvent::TokenUsage>(), nullptr);
      }
    });
  }
}

// --- lone surrogate escapes ------------------------------------------------

TEST(LoneSurrogates, AHookBodyKeepsItsEventWithTheReplacementCharacter) {
  App app = app_without_plugins();
  // A prompt cut inside an emoji, and a tool input whose key and value carry
  // lone halves beside an intact pair and an escaped backslash.
  const std::string prompt =
      R"({"sessionId":"s","hookName":"UserPromptSubmit","payload":{"prompt":"fix it \ud83d"}})";
  const std::string tool =
      R"({"sessionId":"s","hookName":"PreToolUse","toolName":"Bash",)"
      R"("payload":{"tool_input":{"\ude00k":"\ud83d\ude00 \\ud83d \ud83d\u0041"}}})";
  for (const std::string& body : {prompt, tool}) {
    HttpResponse r = post(app, "/api/v1/ingest/event", body);
    ASSERT_EQ(r.status, 200u) << r.body;
  }
  const auto check = [&](const SessionStore& store) {
    store.with_read([&](const SessionMap& m) {
      ASSERT_EQ(m.count("s"), 1u);
      const auto& events = m.at("s").events;
      ASSERT_EQ(events.size(), 2u);
      const auto* message = events.front().get_if<sdk::AgentEvent::MessageSent>();
      ASSERT_NE(message, nullptr);
      const auto* text = std::get_if<sdk::MessageContent::Text>(&message->content.kind);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text, "fix it " + kFffd);
      const auto* call = events.back().get_if<sdk::AgentEvent::ToolCallStart>();
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->args, sdk::Json({{kFffd + "k", "\xF0\x9F\x98\x80 \\ud83d " + kFffd + "A"}}));
    });
  };
  check(app.state.session_store);

  TempDir dir;
  ASSERT_EQ(save_sessions_to(app.state.session_store, dir.path()), 1u);
  SessionStore loaded = new_store();
  ASSERT_EQ(load_sessions_from(loaded, dir.path()), 1u);
  check(loaded);

  // Raw ill-formed UTF-8 is still refused.
  HttpResponse raw = post(app, "/api/v1/ingest/event", std::string("{\"sessionId\":\"s\",\"hookName\":\"x\xFF\"}"));
  EXPECT_EQ(raw.status, 400u);
  EXPECT_EQ(raw.body, kNotJson);
}

TEST(LoneSurrogates, ASessionFileWithOneStillLoads) {
  TempDir dir;
  write_text(dir.path() / "cut.json", R"({"id":"cut","task":"emoji \ud83d","prompt_history":["\ude00"]})");
  SessionStore loaded = new_store();
  ASSERT_EQ(load_sessions_from(loaded, dir.path()), 1u);
  loaded.with_read([&](const SessionMap& m) {
    ASSERT_EQ(m.count("cut"), 1u);
    EXPECT_EQ(m.at("cut").task, "emoji " + kFffd);
    EXPECT_EQ(m.at("cut").prompt_history, std::vector<std::string>{kFffd});
  });
}

TEST(LoneSurrogates, WebSocketMessagesReadThemToo) {
  SessionStore store = new_store();
  store.with_write([](SessionMap& m) { m.emplace("s" + kFffd, SessionState("s" + kFffd, "t", "solo", "solo")); });
  AppState state = AppState::make(store);
  WsConnection conn(feed_subscribe(state), intervention_offer(state));
  // Too deep a message is no JSON: no reply.
  EXPECT_TRUE(conn.on_text(nested(kMaxBodyDepth + 1)).frames.empty());
  EXPECT_EQ(conn.on_text(nested(kMaxBodyDepth)).frames.size(), 1u);  // the subscribe hint
  auto step = conn.on_text(R"({"action":"subscribe","session_id":"s\ud83d"})");
  EXPECT_EQ(step.frames, std::vector<std::string>{R"({"event":"subscribed","session_id":"s)" + kFffd + "\"}"});
  EXPECT_FALSE(step.end);
  EXPECT_TRUE(conn.live());
}

// The coding agent's settings file belongs to the user: reading a lone
// surrogate as U+FFFD and writing the file back would change it, so the
// settings file keeps such an escape as it was written.
TEST(LoneSurrogates, TheSettingsFileKeepsThemAsWritten) {
  const auto merge = hooks::merge_hook_settings(std::string_view(R"({"note":"\ud83d"})"),
                                                hooks::registered_commands(hooks::hook_commands("/h/.zevra", 3000)));
  EXPECT_EQ(merge.outcome, hooks::SettingsMerge::Outcome::Changed);
  EXPECT_NE(merge.text.find(R"("note": "\ud83d")"), std::string::npos) << merge.text;
  EXPECT_EQ(merge.text.find("\xEF\xBF\xBD"), std::string::npos) << merge.text;
}

}  // namespace
}  // namespace zevra::server
