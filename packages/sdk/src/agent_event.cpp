/*
 * Writes an AgentEvent in three forms: compact JSON text appended straight into a caller's buffer,
 * a nlohmann Json value, and debug text. Each form is a template over the event's kind struct that
 * walks `Layout<S>::fields`, a tuple of field name and member pointer, and picks a per-type
 * overload (`put_text`, `to_value`, `put_debug`) for each member. The "type" tag is looked up by
 * variant index. The JSON entry points turn exceptions into error results, and the only
 * non-exception failure comes from MessageContent.
 */
#include <charconv>
#include <exception>
#include <string>
#include <type_traits>

#include "agent_event_layout.hpp"
#include "zevra/sdk/events.hpp"
#include "zevra/sdk/text.hpp"

namespace zevra::sdk {

namespace {

using detail::Layout;

// 24 bytes exceed the 20 digits of the largest u64, so `to_chars` cannot run out of room and its
// error code is ignored.
void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// --- compact JSON text, straight into the caller's buffer -------------------

bool put_text(std::string& out, const std::string& v) {
  write_json_string(out, v);
  return true;
}
// Elements are comma-separated with no spaces; an empty vector gives [].
bool put_text(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, v[i]);
  }
  out += ']';
  return true;
}
bool put_text(std::string& out, const Json& v) {
  write_json(out, v);
  return true;
}
// The RFC 3339 text needs no escaping, so it is quoted directly.
bool put_text(std::string& out, const Timestamp& v) {
  out += '"';
  write_rfc3339(out, v, UtcSuffix::Z);
  out += '"';
  return true;
}
bool put_text(std::string& out, std::uint64_t v) {
  append_u64(out, v);
  return true;
}
bool put_text(std::string& out, double v) {
  write_json_number(out, v);
  return true;
}
// Fields are written in the fixed order content, is_error, duration_ms, token_count.
bool put_text(std::string& out, const ToolResult& v) {
  out += R"({"content":)";
  write_json_string(out, v.content);
  out += v.is_error ? R"(,"is_error":true,"duration_ms":)" : R"(,"is_error":false,"duration_ms":)";
  append_u64(out, v.duration_ms);
  out += R"(,"token_count":)";
  append_u64(out, v.token_count);
  out += '}';
  return true;
}
// The one `put_text` that can return false; MessageContent's own result passes through.
bool put_text(std::string& out, const MessageContent& v) { return v.serialize_text(out); }

// The `&&` fold stops at the first field whose writer fails. That leaves `out` holding a partial
// object without its closing brace, and the function returns false.
template <class S>
bool write_kind_text(std::string& out, const S& e, std::string_view tag) {
  out += R"({"type":")";
  out += tag;
  out += '"';
  bool ok = std::apply(
      [&](const auto&... f) {
        return ([&] {
          out += ",\"";
          out += f.name;
          out += "\":";
          // The member's static type selects the `put_text` overload.
          return put_text(out, e.*(f.member));
        }() && ...);
      },
      Layout<S>::fields);
  if (!ok) return false;
  out += '}';
  return true;
}

// --- JSON value form ---------------------------------------------------------

Result<Json> to_value(const std::string& v) { return Json(v); }
Result<Json> to_value(const std::vector<std::string>& v) { return Json(v); }
Result<Json> to_value(const Json& v) { return v; }
Result<Json> to_value(const Timestamp& v) { return Json(to_rfc3339(v, UtcSuffix::Z)); }
Result<Json> to_value(std::uint64_t v) { return Json(v); }
Result<Json> to_value(double v) { return json_number(v); }
Result<Json> to_value(const ToolResult& v) { return v.serialize(); }
Result<Json> to_value(const MessageContent& v) { return v.serialize(); }

// Stops at the first failing field, as the text form does, keeping that field's error message.
template <class S>
Result<Json> write_kind_value(const S& e, std::string_view tag) {
  Json obj = Json::object();
  obj["type"] = std::string(tag);
  std::string error;
  bool ok = std::apply(
      [&](const auto&... f) {
        return ([&] {
          auto v = to_value(e.*(f.member));
          if (!v) {
            error = std::move(v.error());
            return false;
          }
          obj[std::string(f.name)] = std::move(*v);
          return true;
        }() && ...);
      },
      Layout<S>::fields);
  if (!ok) return make_err(std::move(error));
  return obj;
}

// --- debug text --------------------------------------------------------------

void put_debug(std::string& out, const std::string& v) { write_debug_quoted(out, v); }
void put_debug(std::string& out, const std::vector<std::string>& v) { write_debug_list(out, v); }
void put_debug(std::string& out, const Json& v) { write_debug_value(out, v); }
void put_debug(std::string& out, const Timestamp& v) { write_rfc3339(out, v, UtcSuffix::Z); }
void put_debug(std::string& out, std::uint64_t v) { append_u64(out, v); }
void put_debug(std::string& out, double v) { write_debug_number(out, v); }
void put_debug(std::string& out, const ToolResult& v) { v.fmt(out); }
void put_debug(std::string& out, const MessageContent& v) { v.fmt(out); }

// Gives `Kind { a: x, b: y }`. The `first` flag puts ", " only between fields, and a kind with no
// fields prints with two spaces between its braces. The comma fold visits every field because
// `put_debug` cannot fail.
template <class S>
void write_kind_debug(std::string& out, const S& e) {
  out += Layout<S>::kind_name;
  out += " { ";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!first) out += ", ";
              first = false;
              out += f.name;
              out += ": ";
              put_debug(out, e.*(f.member));
            }(),
            ...);
      },
      Layout<S>::fields);
  out += " }";
}

}  // namespace

// `kAgentEventTags` is indexed by the variant index, so its order must follow the order of the
// alternatives.
std::string_view AgentEvent::type_name() const { return kAgentEventTags[kind.index()]; }

// Every alternative has a `timestamp` member; the returned reference points into `kind`.
const Timestamp& AgentEvent::timestamp() const {
  return std::visit([](const auto& e) -> const Timestamp& { return e.timestamp; }, kind);
}

// On failure, `out` may already hold partial text appended before the error.
Status<> AgentEvent::serialize_text(std::string& out) const {
  try {
    const std::string_view tag = type_name();
    bool ok = std::visit([&](const auto& e) { return write_kind_text(out, e, tag); }, kind);
    if (!ok) return make_err(std::string("structured message content holding a non-object value has no JSON form"));
    return Unit{};
  } catch (const std::exception& e) {
    return make_err(std::string("event could not be written: ") + e.what());
  }
}

// A fresh buffer is used, so partial text from a failure is discarded along with it.
Result<std::string> AgentEvent::to_json_text() const {
  std::string out;
  auto status = serialize_text(out);
  if (!status) return make_err(std::move(status.error()));
  return out;
}

Result<Json> AgentEvent::serialize() const {
  try {
    const std::string_view tag = type_name();
    return std::visit([&](const auto& e) { return write_kind_value(e, tag); }, kind);
  } catch (const std::exception& e) {
    return make_err(std::string("event could not be written: ") + e.what());
  }
}

// No try block: debug writing reports no failure.
void AgentEvent::fmt(std::string& out) const {
  std::visit([&](const auto& e) { write_kind_debug(out, e); }, kind);
}

std::string AgentEvent::debug_text() const {
  std::string out;
  fmt(out);
  return out;
}

}  // namespace zevra::sdk
