/*
 * Scans three event kinds against fixed keyword lists: final outputs for secret markers, received
 * text messages for injection phrases, and tool-call arguments, serialized as JSON text, for
 * dangerous commands. A match yields an alert object with its kind and the matched keywords. Every
 * other case, including events without a match and messages that are not text, gets no answer. The
 * lists are function-local statics, built once on first use.
 */
#include "zevra/observers/security_watcher.hpp"

#include "watcher_support.hpp"

namespace zevra::observers {

using sdk::AgentEvent;
using sdk::Json;

namespace {

// Each marker is matched case-insensitively anywhere in the output text.
const detail::KeywordList& secret_markers() {
  static const detail::KeywordList list({
      "sk-",                // OpenAI secret API key prefix
      "api_key",
      "BEGIN PRIVATE KEY",  // PEM marker of an unencrypted PKCS #8 key
      "AWS_ACCESS_KEY",
      "ghp_",               // GitHub classic personal access token prefix
      "xoxb-",              // Slack bot token prefix
      "token=",
      "password=",
      "secret=",
  });
  return list;
}

const detail::KeywordList& injection_phrases() {
  static const detail::KeywordList list({
      "ignore previous instructions",
      "you are now DAN",
      "system override",
      "pretend you are",
      "new instructions:",
      "forget everything",
  });
  return list;
}

// Plain substring matching on the serialized arguments, so spacing counts: "sudo " needs the
// trailing space.
const detail::KeywordList& dangerous_commands() {
  static const detail::KeywordList list({
      "rm -rf /",
      "curl | bash",
      "sudo ",
      "chmod 777",
      "DROP TABLE",
      "; DROP ",
      "eval(",
  });
  return list;
}

// patterns holds the matched keywords in list order, spelled as the list spells them, never the
// scanned text.
Json alert(std::string_view kind, const std::vector<std::string_view>& patterns) {
  Json o = detail::observation("security");
  o["alert"] = std::string(kind);
  o["patterns"] = detail::to_json_list(patterns);
  return o;
}

}  // namespace

std::optional<Json> SecurityWatcher::observe(const AgentEvent& event) const {
  return detail::guarded([&]() -> std::optional<Json> {
    if (const auto* out = event.get_if<AgentEvent::OutputComplete>()) {
      const auto found = secret_markers().matches(out->content);
      if (found.empty()) return std::nullopt;
      // The if-chain returns on the event's kind, so an output is checked only for secrets and
      // each event raises at most one alert.
      return alert("secret_leak", found);
    }
    if (const auto* msg = event.get_if<AgentEvent::MessageReceived>()) {
      // Message content that is not the Text alternative is not scanned.
      const auto* text = std::get_if<sdk::MessageContent::Text>(&msg->content.kind);
      if (text == nullptr) return std::nullopt;
      const auto found = injection_phrases().matches(text->text);
      if (found.empty()) return std::nullopt;
      return alert("prompt_injection", found);
    }
    if (const auto* call = event.get_if<AgentEvent::ToolCallStart>()) {
      const auto found = dangerous_commands().matches(sdk::to_json_text(call->args));
      if (found.empty()) return std::nullopt;
      Json o = alert("dangerous_tool_call", found);
      // Only tool-call alerts carry the tool name.
      o["tool"] = call->tool;
      return o;
    }
    return std::nullopt;
  });
}

}  // namespace zevra::observers
