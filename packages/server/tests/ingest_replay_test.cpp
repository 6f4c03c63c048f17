// One real-format coding session replayed through the event route, each hook
// payload wrapped into an envelope the way the Node.js hook script does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ingest_test_support.hpp"
#include "session_basic_fixture.hpp"

namespace zevra::server {
namespace {

using testing_support::body_json;
using testing_support::get;
using testing_support::post;

/// "Set" as the hook script means it: present and not empty, null, false or 0.
const sdk::Json* set_value(const sdk::Json& data, std::string_view key) {
  // Returns a pointer into data. It gives null for a key that is absent, null, "", false or
  // numerically 0, where comparing as double covers both integer and float zero. Empty arrays and
  // objects count as set.
  const sdk::Json* v = sdk::find_member(data, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return nullptr;
  if (v->is_boolean() && !v->get<bool>()) return nullptr;
  if (v->is_number() && v->get<double>() == 0.0) return nullptr;
  return v;
}

// Treats an environment variable set to the empty string like an unset one.
const char* env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

/// The envelope the Node.js hook script posts for one hook payload.
sdk::Json script_envelope(sdk::Json data) {
  // Every fixture line must carry a set hook_event_name, because the pointer is dereferenced
  // without a check.
  const sdk::Json hook = *set_value(data, "hook_event_name");
  const bool starts = hook == "SessionStart";
  const bool stops = hook == "SessionEnd" || hook == "Stop";
  // Only a payload without a set model takes one from the environment, using the first set
  // variable in list order, so the stored model can depend on the test's environment.
  if (!set_value(data, "model")) {
    for (const char* var : {"CLAUDE_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_MODEL", "OPENAI_MODEL",
                            "DEEPSEEK_MODEL", "GEMINI_MODEL"}) {
      if (const char* model = env_set(var)) {
        data["model"] = model;
        break;
      }
    }
  }
  sdk::Json env = sdk::Json::object();
  env["agentClass"] = "claude-code";
  if (const sdk::Json* id = set_value(data, "session_id")) {
    env["sessionId"] = *id;
  } else {
    env["sessionId"] = env_set("CLAUDE_SESSION_ID") ? env_set("CLAUDE_SESSION_ID") : "unknown";
  }
  // The agent id comes from agent_id, then subagent_id, and otherwise defaults to "root".
  const sdk::Json* agent = set_value(data, "agent_id");
  if (agent == nullptr) agent = set_value(data, "subagent_id");
  env["agentId"] = agent ? *agent : sdk::Json("root");
  env["hookName"] = hook;
  const sdk::Json* tool = set_value(data, "tool_name");
  env["toolName"] = tool ? *tool : sdk::Json("");
  // cwd is copied through operator[] only after set_value has confirmed that the key exists and is
  // set.
  env["cwd"] = set_value(data, "cwd") ? data["cwd"] : sdk::Json("/tmp");
  // Wall-clock milliseconds at wrap time, so stored events carry the replay's time rather than the
  // fixture's.
  env["timestamp"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  sdk::Json flags = sdk::Json::object();
  // SessionStart marks the start and clears notifications, while SessionEnd and Stop mark the
  // stop. Any other hook sends an empty flags object.
  if (starts) {
    flags["startsSession"] = true;
    flags["clearsNotification"] = true;
  }
  if (stops) flags["stopsSession"] = true;
  env["flags"] = std::move(flags);
  // The payload is moved in last, after every read from data above.
  env["payload"] = std::move(data);
  return env;
}

// Splits on '\n' and drops empty lines. The explicit break handles a last line with no newline,
// where remove_prefix(npos + 1) would be wrong.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

TEST(IngestReplay, ABasicCodingSessionThroughTheEventRoute) {
  App app = create_app(new_store(), HostPolicy{});
  const auto lines = lines_of(test_fixtures::kSessionBasicJsonl);
  // All 25 non-empty fixture lines are posted, and all 25 end up as stored events.
  ASSERT_EQ(lines.size(), 25u);
  for (std::string_view line : lines) {
    auto data = sdk::parse_json(line);
    ASSERT_TRUE(data) << line;
    const sdk::Json env = script_envelope(std::move(*data));
    HttpResponse r = post(app, "/api/v1/ingest/event", env);
    ASSERT_EQ(r.status, 200u);
    const sdk::Json reply = body_json(r);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["hookName"], env["hookName"]);
    EXPECT_EQ(reply["sessionId"], env["sessionId"]);
  }

  auto sessions = app.state.session_store.read();
  ASSERT_EQ(sessions->size(), 1u);
  // All envelopes share the fixture's session_id, so exactly one session exists, keyed by it.
  const SessionState& s = sessions->at("5117fcd9-58fd-4e3b-83b0-2d555520b37c");
  EXPECT_EQ(s.agent_type, "claude-code");
  EXPECT_EQ(s.task, "fix the failing login test");
  EXPECT_EQ(s.events.size(), 25u);  // both notifications carry a message
  EXPECT_EQ(s.event_count, 25u);
  // The event route books no hook names, unlike the batch route tested elsewhere.
  EXPECT_TRUE(s.hook_names.empty());
  EXPECT_EQ(s.tool_counts, (std::map<std::string, std::uint64_t>{{"Bash", 2}, {"Edit", 2}, {"Grep", 1}, {"Read", 3}}));
  EXPECT_EQ(s.tool_errors, (std::map<std::string, std::uint64_t>{{"Bash", 1}, {"Read", 1}}));
  EXPECT_EQ(s.total_tool_duration_ms, 2497u);
  EXPECT_EQ(s.user_prompt_count, 1u);
  EXPECT_EQ(s.prompt_history, std::vector<std::string>{"fix the failing login test"});
  EXPECT_EQ(s.status, SessionStatus::Completed);
  EXPECT_TRUE(s.completed_at);
  EXPECT_EQ(s.model_name, "claude-opus-4-6");
  // "Stop" (the 23rd event) estimated the tokens: 8 tool calls, one short
  // prompt, 23 events; "SessionEnd" then set its own reason.
  EXPECT_EQ(s.total_input_tokens, 8u * 500 + 20 + 23 * 50);
  // Output tokens are estimated at 300 per tool call, with no share for the prompt or the events.
  EXPECT_EQ(s.total_output_tokens, 8u * 300);
  EXPECT_EQ(s.stop_reason, "prompt_input_exit");
  EXPECT_TRUE(s.context_pressure_history.empty());  // the compaction carries no ratio
  ASSERT_TRUE(s.health_score);
  EXPECT_EQ(s.health_score->agent_id, "root");
  // Observations are capped at 200 per session.
  EXPECT_LE(s.observations.size(), 200u);
  EXPECT_FALSE(s.observations.empty());
}

}  // namespace
}  // namespace zevra::server
